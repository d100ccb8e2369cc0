// Transport of the command bridge: `__CASEMENT_BRIDGE__.postMessage(message)` carries one
// call {cmd, callback, error, payload, options} to the shell and runs the callback or error
// id with the shell's answer.
//
// The invocation key lives only in this closure. No property of any object exposes it.
//
// Wire protocol
// -------------
// 1. Custom scheme (first choice). A POST to the address that
//    `__CASEMENT_BRIDGE__.convertFileSrc(cmd, 'ipc')` gives: `ipc://localhost/<cmd>` on
//    WebKitGTK, `http(s)://ipc.localhost/<cmd>` on WebView2. The transport builds that
//    address itself, so a page that replaces convertFileSrc (as the mocks do) cannot point
//    the transport, and the key it carries, somewhere else. The command name
//    percent-encoded as by encodeURIComponent ("plugin:window|title" travels as
//    "plugin%3Awindow%7Ctitle").
//    Request headers: every header of options.headers, then (overriding any of the same name)
//      Content-Type         application/octet-stream (body = the payload's raw bytes)
//                           or application/json (body = the payload as JSON text)
//      Casement-Callback    the success callback id, decimal
//      Casement-Error       the error callback id, decimal
//      Casement-Invoke-Key  the invocation key
//    Answer: the response header `Casement-Response` says "ok" (run the callback id) or
//    "error" (run the error id); the shell must list it in Access-Control-Expose-Headers.
//    Without that header the shell has chosen not to answer (a wrong key): nothing runs
//    and the call stays pending. The body is read by the response's media type:
//    application/json as JSON, text/plain as text, anything else as an ArrayBuffer.
//    A body that cannot be read as its type rejects the call.
//    When the request itself fails (the scheme is blocked, a content policy refuses it),
//    this document switches to the message channel for good and re-sends the call there.
//
// 2. Message channel (fallback). `window.webkit.messageHandlers.casement.postMessage(text)`
//    on WebKitGTK, `window.chrome.webview.postMessage(text)` on WebView2,
//    where text is the JSON of
//      {"cmd": "...", "callback": <id>, "error": <id>,
//       "payload": <JSON value>, "payloadKind": "json" | "bytes",
//       "options": {...options, "headers": {<lower-case name>: <value>, ...} when given,
//                   "customProtocolIpcBlocked": true},
//       "invokeKey": "..."}
//    A byte payload travels as an array of numbers (0-255) with payloadKind "bytes".
//    The native side settles the postMessage promise with either
//      null                                           no answer on purpose: nothing runs
//      {"response": "ok" | "error", "kind": "json" | "text" | "bytes", "body": <value>}
//    (the object itself or its JSON text). A "bytes" body is an array of numbers and
//    reaches the page as an ArrayBuffer. A rejected postMessage promise, a missing
//    channel or a malformed reply rejects the call.
//
// Payload serialisation, shared by both paths: an ArrayBuffer, a typed-array or DataView
// view, or a plain array of byte values (integers 0-255) is sent as bytes. Anything else is
// JSON, where a Map becomes a plain object, a Uint8Array or ArrayBuffer becomes an array of
// numbers, and an object with a `__CASEMENT_TO_IPC__` method is replaced by its result.
;(function () {
  'use strict'

  const invokeKey = __CASEMENT_INVOKE_KEY__
  const bridge = window.__CASEMENT_BRIDGE__
  const serializeKey = '__CASEMENT_TO_IPC__'
  const customSchemeForm = __CASEMENT_CUSTOM_SCHEME_FORM__ // 'scheme' or 'subdomain'
  const webScheme = __CASEMENT_WEB_SCHEME__ // 'http' or 'https', for the 'subdomain' form

  // Taken before the page's own scripts run, so a page cannot slip itself between the
  // bridge and the shell and read the key off the wire.
  const send = typeof window.fetch === 'function' ? window.fetch.bind(window) : null
  const channel = nativeChannel()

  // WebKitGTK's channel settles postMessage's promise with the shell's reply. WebView2's
  // (window.chrome.webview) returns nothing: the shell posts
  // {"casementReply": <callback id>, "reply": <reply>} back to the document, and the reply
  // settles the promise of the message that carried that callback id.
  function nativeChannel() {
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.casement) {
      return window.webkit.messageHandlers.casement
    }
    const webview = window.chrome && window.chrome.webview
    if (!webview || typeof webview.postMessage !== 'function') {
      return null
    }
    const post = webview.postMessage.bind(webview)
    const pending = new Map()
    webview.addEventListener('message', (event) => {
      const data = event.data
      if (!data || typeof data !== 'object' || !pending.has(data.casementReply)) {
        return
      }
      const settle = pending.get(data.casementReply)
      pending.delete(data.casementReply)
      settle(data.reply)
    })
    return {
      postMessage(text) {
        const callback = JSON.parse(text).callback
        return new Promise((resolve) => {
          pending.set(callback, resolve)
          post(text)
        })
      }
    }
  }

  let customSchemeFailed = false

  function endpointOf(cmd) {
    const path = encodeURIComponent(cmd)
    return customSchemeForm === 'subdomain' ? `${webScheme}://ipc.localhost/${path}` : `ipc://localhost/${path}`
  }

  function tagOf(value) {
    return Object.prototype.toString.call(value)
  }

  function isByteValue(value) {
    return Number.isInteger(value) && value >= 0 && value <= 255
  }

  // The payload's bytes when it travels as raw bytes, otherwise null.
  function bytesOf(payload) {
    if (tagOf(payload) === '[object ArrayBuffer]') {
      return new Uint8Array(payload)
    }
    if (ArrayBuffer.isView(payload)) {
      return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength)
    }
    // An array of anything but byte values would be mangled as bytes: it goes as JSON.
    if (Array.isArray(payload) && payload.every(isByteValue)) {
      return Uint8Array.from(payload)
    }
    return null
  }

  function toJsonValue(_key, value) {
    if (value === null || typeof value !== 'object') {
      return value
    }
    if (typeof value[serializeKey] === 'function') {
      return value[serializeKey]()
    }
    const tag = tagOf(value)
    if (tag === '[object Map]') {
      return Object.fromEntries(value)
    }
    if (tag === '[object ArrayBuffer]') {
      return Array.from(new Uint8Array(value))
    }
    if (tag === '[object Uint8Array]') {
      return Array.from(value)
    }
    return value
  }

  function toJsonText(value) {
    return JSON.stringify(value, toJsonValue)
  }

  function mediaType(contentType) {
    return (contentType || '').split(';')[0].trim().toLowerCase()
  }

  function readBody(response) {
    switch (mediaType(response.headers.get('Content-Type'))) {
      case 'application/json':
        return response.json()
      case 'text/plain':
        return response.text()
      default:
        return response.arrayBuffer()
    }
  }

  function reasonText(reason) {
    return reason && reason.message ? reason.message : String(reason)
  }

  function settleFromResponse(message, response) {
    const verdict = response.headers.get('Casement-Response')
    if (verdict === null) {
      return
    }
    const id = verdict === 'ok' ? message.callback : message.error
    readBody(response).then(
      (body) => bridge.runCallback(id, body),
      (reason) =>
        bridge.runCallback(message.error, `could not read the reply to ${message.cmd}: ${reasonText(reason)}`)
    )
  }

  function settleFromReply(message, reply) {
    if (typeof reply === 'string') {
      reply = JSON.parse(reply)
    }
    if (reply === null || reply === undefined) {
      return
    }
    if (reply.response !== 'ok' && reply.response !== 'error') {
      throw new Error(`malformed reply to ${message.cmd}`)
    }
    const id = reply.response === 'ok' ? message.callback : message.error
    const body = reply.kind === 'bytes' ? Uint8Array.from(reply.body).buffer : reply.body
    bridge.runCallback(id, body)
  }

  function channelText(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: true })
    if (message.options && message.options.headers !== undefined) {
      options.headers = Object.fromEntries(new Headers(message.options.headers))
    }
    const bytes = bytesOf(message.payload)
    return toJsonText({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: bytes ? Array.from(bytes) : message.payload,
      payloadKind: bytes ? 'bytes' : 'json',
      options,
      invokeKey
    })
  }

  // Throws when the message cannot be serialised; the caller rejects the call with it.
  function postOverChannel(message) {
    const text = channelText(message)
    if (!channel) {
      throw new Error('the shell message channel is not available in this document')
    }
    Promise.resolve(channel.postMessage(text))
      .then((reply) => settleFromReply(message, reply))
      .catch((reason) => bridge.runCallback(message.error, reasonText(reason)))
  }

  function switchToChannel(message, reason) {
    console.warn(
      'Casement: the ipc custom scheme request failed, using the message channel from now on:',
      reason
    )
    customSchemeFailed = true
    try {
      postOverChannel(message)
    } catch (failure) {
      bridge.runCallback(message.error, reasonText(failure))
    }
  }

  function requestOf(message) {
    const bytes = bytesOf(message.payload)
    const headers = new Headers(message.options && message.options.headers)
    headers.set('Content-Type', bytes ? 'application/octet-stream' : 'application/json')
    headers.set('Casement-Callback', String(message.callback))
    headers.set('Casement-Error', String(message.error))
    headers.set('Casement-Invoke-Key', invokeKey)
    return { method: 'POST', body: bytes || toJsonText(message.payload), headers }
  }

  // Serialises synchronously, so a payload that cannot be sent throws to the caller.
  function postMessage(message) {
    if (customSchemeFailed || !send) {
      postOverChannel(message)
      return
    }
    const request = requestOf(message)
    send(endpointOf(message.cmd), request).then(
      (response) => settleFromResponse(message, response),
      (reason) => switchToChannel(message, reason)
    )
  }

  Object.defineProperty(bridge, 'postMessage', { value: postMessage })
})()
