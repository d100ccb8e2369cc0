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
//    The shell makes a request fail on purpose (an answer without CORS headers) when the
//    engine lost part of it (the Origin header, the body) before any work was done.
//    WebView2 form only: as it starts, a document sends one probe, a POST to the endpoint's
//    root with the header Casement-Probe: 1, which the shell answers at once. A probe that
//    does not settle within probeWaitMs (an engine that lost the answer to its CORS
//    preflight would leave every call pending for good) or fails moves the document to the
//    message channel. Calls made before it settled wait for it; sent at the start, it has
//    usually settled by the first call.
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
// Page-replaceable built-ins: every built-in this script uses is captured once, when it is
// injected and before any page script runs, and called through the captured copy. The key
// never enters an object: request headers go in a prototype-less record handed straight to
// fetch, and the channel text is joined from JSON pieces. So a page that replaces a global
// or a prototype method, or puts a setter or getter on Object.prototype, sees neither the
// key nor an object that holds it, and its calls still work.
//
// Payload serialisation, shared by both paths: an ArrayBuffer, a typed-array or DataView
// view, or a plain array of byte values (integers 0-255) is sent as bytes. Anything else is
// JSON, where a Map becomes a plain object, a Uint8Array or ArrayBuffer becomes an array of
// numbers, and an object with a `__CASEMENT_TO_IPC__` method is replaced by its result.
;(function () {
  'use strict'

  const bridge = window.__CASEMENT_BRIDGE__
  const serializeKey = '__CASEMENT_TO_IPC__'
  const customSchemeForm = __CASEMENT_CUSTOM_SCHEME_FORM__ // 'scheme' or 'subdomain'
  const webScheme = __CASEMENT_WEB_SCHEME__ // 'http' or 'https', for the 'subdomain' form

  // Built-ins, taken before the page's own scripts run (see "Page-replaceable built-ins").
  const apply = Reflect.apply
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor
  const getPrototypeOf = Object.getPrototypeOf
  const objectPrototype = Object.prototype
  const createObject = Object.create
  const assignObject = Object.assign
  const stringify = JSON.stringify
  const parseJson = JSON.parse
  const isArray = Array.isArray
  const arrayFrom = Array.from
  const ArrayCtor = Array
  const isView = ArrayBuffer.isView
  const Bytes = Uint8Array
  const isInteger = Number.isInteger
  const toText = String
  const encodeComponent = encodeURIComponent
  const ErrorCtor = Error
  const PromiseCtor = Promise
  const promiseResolve = Promise.resolve
  const promiseThen = Promise.prototype.then
  const getter = (target, name) => getOwnPropertyDescriptor(target, name).get
  const arrayBufferByteLength = getter(ArrayBuffer.prototype, 'byteLength')
  const typedArrayPrototype = getPrototypeOf(Uint8Array.prototype)
  const typedArrayBuffer = getter(typedArrayPrototype, 'buffer')
  const typedArrayOffset = getter(typedArrayPrototype, 'byteOffset')
  const typedArrayByteLength = getter(typedArrayPrototype, 'byteLength')
  const typedArrayTag = getter(typedArrayPrototype, Symbol.toStringTag)
  const dataViewBuffer = getter(DataView.prototype, 'buffer')
  const dataViewOffset = getter(DataView.prototype, 'byteOffset')
  const dataViewByteLength = getter(DataView.prototype, 'byteLength')
  const mapSize = getter(Map.prototype, 'size')
  const mapForEach = Map.prototype.forEach
  const arrayEvery = Array.prototype.every
  const stringIndexOf = String.prototype.indexOf
  const stringSlice = String.prototype.slice
  const stringTrim = String.prototype.trim
  const stringToLowerCase = String.prototype.toLowerCase
  const HeadersCtor = window.Headers
  const headersForEach = HeadersCtor ? HeadersCtor.prototype.forEach : null
  const headersGet = HeadersCtor ? HeadersCtor.prototype.get : null
  const ResponseCtor = window.Response
  const responseHeaders = ResponseCtor ? getter(ResponseCtor.prototype, 'headers') : null
  const responseJson = ResponseCtor ? ResponseCtor.prototype.json : null
  const responseText = ResponseCtor ? ResponseCtor.prototype.text : null
  const responseArrayBuffer = ResponseCtor ? ResponseCtor.prototype.arrayBuffer : null
  const setTimer = window.setTimeout
  const consoleObject = window.console
  const consoleWarn = consoleObject && consoleObject.warn
  const runCallbackOf = (id, data) => bridge.runCallback(id, data)

  const send = typeof window.fetch === 'function' ? window.fetch : null
  const channel = nativeChannel()
  const channelPost = channel ? channel.postMessage : null

  // WebKitGTK's channel settles postMessage's promise with the shell's reply. WebView2's
  // (window.chrome.webview) returns nothing: the shell posts
  // {"casementReply": <callback id>, "reply": <reply>} back to the document, and that reply
  // settles the promise of the message that carried the callback id. Everything it uses is
  // taken here, before the page's own scripts run.
  function nativeChannel() {
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.casement) {
      return window.webkit.messageHandlers.casement
    }
    const webview = window.chrome && window.chrome.webview
    if (!webview || typeof webview.postMessage !== 'function') {
      return null
    }
    const post = webview.postMessage
    const pending = createObject(null)
    apply(webview.addEventListener, webview, [
      'message',
      (event) => {
        const data = event.data
        if (!data || typeof data !== 'object') {
          return
        }
        const id = data.casementReply
        if (typeof id !== 'number' || pending[id] === undefined) {
          return
        }
        const settle = pending[id]
        delete pending[id]
        settle(data.reply)
      }
    ])
    return {
      postMessage(text) {
        const id = parseJson(text).callback
        return new PromiseCtor((resolve) => {
          pending[id] = resolve
          apply(post, webview, [text])
        })
      }
    }
  }

  // The key as JSON text, joined into the channel message; no object ever holds it.
  const invokeKey = __CASEMENT_INVOKE_KEY__
  const invokeKeyJson = stringify(invokeKey)

  let customSchemeFailed = false
  // WebView2 form: false until the probe has settled or its time is up.
  let schemeChecked = customSchemeForm !== 'subdomain'
  let probe = null
  const probeWaitMs = 3000

  function then(promise, onFulfilled, onRejected) {
    return apply(promiseThen, promise, [onFulfilled, onRejected])
  }

  // Calls a captured getter, or returns `fallback` when `value` is not of its kind.
  function brand(get, value, fallback) {
    try {
      return apply(get, value, [])
    } catch {
      return fallback
    }
  }

  function isArrayBuffer(value) {
    return brand(arrayBufferByteLength, value, -1) >= 0
  }

  // Plain objects and arrays, nearly every payload, are none of the kinds the brand checks
  // look for. Telling them by their prototype first spares those checks, whose failures
  // throw and are costly.
  function isPlain(value) {
    if (isArray(value)) {
      return true
    }
    const prototype = getPrototypeOf(value)
    return prototype === objectPrototype || prototype === null
  }

  function isByteValue(value) {
    return isInteger(value) && value >= 0 && value <= 255
  }

  // The payload's bytes when it travels as raw bytes, otherwise null.
  function bytesOf(payload) {
    if (payload === null || typeof payload !== 'object') {
      return null
    }
    // An array of anything but byte values would be mangled as bytes: it goes as JSON.
    if (isArray(payload)) {
      if (!apply(arrayEvery, payload, [isByteValue])) {
        return null
      }
      const bytes = new Bytes(payload.length)
      for (let i = 0; i < payload.length; i++) bytes[i] = payload[i]
      return bytes
    }
    if (isPlain(payload)) {
      return null
    }
    if (isArrayBuffer(payload)) {
      return new Bytes(payload)
    }
    if (isView(payload)) {
      const buffer = brand(typedArrayBuffer, payload, null)
      return buffer
        ? new Bytes(buffer, apply(typedArrayOffset, payload, []), apply(typedArrayByteLength, payload, []))
        : new Bytes(
            apply(dataViewBuffer, payload, []),
            apply(dataViewOffset, payload, []),
            apply(dataViewByteLength, payload, [])
          )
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
    if (isPlain(value)) {
      return value
    }
    if (brand(mapSize, value, -1) >= 0) {
      const entries = createObject(null)
      apply(mapForEach, value, [(entry, name) => (entries[name] = entry)])
      return entries
    }
    if (isArrayBuffer(value)) {
      return apply(arrayFrom, ArrayCtor, [new Bytes(value)])
    }
    if (brand(typedArrayTag, value, undefined) === 'Uint8Array') {
      return apply(arrayFrom, ArrayCtor, [value])
    }
    return value
  }

  function toJsonText(value) {
    return stringify(value, toJsonValue)
  }

  // The JSON text of an array of numbers, joined without touching any array method.
  function bytesJson(bytes, length) {
    let text = '['
    for (let i = 0; i < length; i++) text += (i === 0 ? '' : ',') + bytes[i]
    return text + ']'
  }

  function mediaType(contentType) {
    let type = contentType || ''
    const end = apply(stringIndexOf, type, [';'])
    if (end >= 0) type = apply(stringSlice, type, [0, end])
    return apply(stringToLowerCase, apply(stringTrim, type, []), [])
  }

  function readBody(response, contentType) {
    switch (contentType === 'application/json' ? contentType : mediaType(contentType)) {
      case 'application/json':
        return apply(responseJson, response, [])
      case 'text/plain':
        return apply(responseText, response, [])
      default:
        return apply(responseArrayBuffer, response, [])
    }
  }

  function reasonText(reason) {
    return reason && reason.message ? reason.message : toText(reason)
  }

  function warn(...parts) {
    if (consoleWarn) apply(consoleWarn, consoleObject, parts)
  }

  function settleFromResponse(message, response) {
    const headers = apply(responseHeaders, response, [])
    const verdict = apply(headersGet, headers, ['Casement-Response'])
    if (verdict === null) {
      return
    }
    const id = verdict === 'ok' ? message.callback : message.error
    then(
      readBody(response, apply(headersGet, headers, ['Content-Type'])),
      (body) => runCallbackOf(id, body),
      (reason) => runCallbackOf(message.error, `could not read the reply to ${message.cmd}: ${reasonText(reason)}`)
    )
  }

  function settleFromReply(message, reply) {
    if (typeof reply === 'string') {
      reply = parseJson(reply)
    }
    if (reply === null || reply === undefined) {
      return
    }
    if (reply.response !== 'ok' && reply.response !== 'error') {
      throw new ErrorCtor(`malformed reply to ${message.cmd}`)
    }
    const id = reply.response === 'ok' ? message.callback : message.error
    const body = reply.kind === 'bytes' ? apply(typedArrayBuffer, bytesOf(reply.body), []) : reply.body
    runCallbackOf(id, body)
  }

  // The page's own headers, normalised to lower-case names in a record without a prototype.
  function headerRecord(pageHeaders) {
    const record = createObject(null)
    if (pageHeaders !== undefined && pageHeaders !== null) {
      apply(headersForEach, new HeadersCtor(pageHeaders), [(value, name) => (record[name] = value)])
    }
    return record
  }

  // The call's options with the fallback's flag; without options of the page's own, always
  // the same text.
  const blockedOnlyText = '{"customProtocolIpcBlocked":true}'

  function channelOptionsText(pageOptions) {
    if (pageOptions === undefined || pageOptions === null) {
      return blockedOnlyText
    }
    const options = assignObject(createObject(null), pageOptions)
    options.customProtocolIpcBlocked = true
    if (pageOptions.headers !== undefined) {
      options.headers = headerRecord(pageOptions.headers)
    }
    return toJsonText(options)
  }

  // The channel text, joined from JSON pieces so that the key is in no object.
  function channelText(message) {
    const bytes = bytesOf(message.payload)
    const payload = bytes ? bytesJson(bytes, apply(typedArrayByteLength, bytes, [])) : toJsonText(message.payload)
    return (
      `{"cmd":${stringify(message.cmd)},"callback":${stringify(message.callback)},` +
      `"error":${stringify(message.error)},"payload":${payload === undefined ? 'null' : payload},` +
      `"payloadKind":${bytes ? '"bytes"' : '"json"'},"options":${channelOptionsText(message.options)},` +
      `"invokeKey":${invokeKeyJson}}`
    )
  }

  // Throws when the message cannot be serialised; the caller rejects the call with it.
  function postOverChannel(message) {
    const text = channelText(message)
    if (!channel) {
      throw new ErrorCtor('the shell message channel is not available in this document')
    }
    const reply = apply(promiseResolve, PromiseCtor, [apply(channelPost, channel, [text])])
    then(
      reply,
      (value) => {
        try {
          settleFromReply(message, value)
        } catch (failure) {
          runCallbackOf(message.error, reasonText(failure))
        }
      },
      (reason) => runCallbackOf(message.error, reasonText(reason))
    )
  }

  function switchToChannel(message, reason) {
    warn('Casement: the ipc custom scheme request failed, using the message channel from now on:', reason)
    customSchemeFailed = true
    try {
      postOverChannel(message)
    } catch (failure) {
      runCallbackOf(message.error, reasonText(failure))
    }
  }

  function endpointOf(cmd) {
    const path = encodeComponent(cmd)
    return customSchemeForm === 'subdomain' ? `${webScheme}://ipc.localhost/${path}` : `ipc://localhost/${path}`
  }

  // The fetch options: records without a prototype, so fetch reads only what is set here.
  function requestOf(message) {
    const bytes = bytesOf(message.payload)
    const headers = headerRecord(message.options && message.options.headers)
    headers['content-type'] = bytes ? 'application/octet-stream' : 'application/json'
    headers['casement-callback'] = toText(message.callback)
    headers['casement-error'] = toText(message.error)
    headers['casement-invoke-key'] = invokeKey
    const request = createObject(null)
    request.method = 'POST'
    request.body = bytes || toJsonText(message.payload)
    request.headers = headers
    return request
  }

  // Settles once the probe has settled or its time is up; afterwards customSchemeFailed says
  // which way calls go.
  function checkScheme() {
    if (probe === null) {
      probe = new PromiseCtor((resolve) => {
        let settled = false
        const give = (reason) => {
          if (settled) return
          settled = true
          if (reason !== undefined) {
            warn('Casement: the ipc custom scheme did not answer its probe, using the message channel:', reason)
            customSchemeFailed = true
          }
          schemeChecked = true
          resolve()
        }
        const headers = createObject(null)
        headers['content-type'] = 'application/json'
        headers['casement-probe'] = '1'
        const request = createObject(null)
        request.method = 'POST'
        request.body = '{}'
        request.headers = headers
        apply(setTimer, window, [() => give('no answer within ' + probeWaitMs + ' ms'), probeWaitMs])
        try {
          then(apply(send, window, [endpointOf(''), request]), () => give(), (reason) => give(reasonText(reason)))
        } catch (failure) {
          give(reasonText(failure))
        }
      })
    }
    return probe
  }

  function sendOverScheme(message, request) {
    if (customSchemeFailed) {
      try {
        postOverChannel(message)
      } catch (failure) {
        runCallbackOf(message.error, reasonText(failure))
      }
      return
    }
    then(
      apply(send, window, [endpointOf(message.cmd), request]),
      (response) => settleFromResponse(message, response),
      (reason) => switchToChannel(message, reason)
    )
  }

  // Serialises synchronously, so a payload that cannot be sent throws to the caller.
  function postMessage(message) {
    if (customSchemeFailed || !send || !HeadersCtor || !ResponseCtor || (!schemeChecked && !setTimer)) {
      postOverChannel(message)
      return
    }
    const request = requestOf(message)
    if (schemeChecked) {
      sendOverScheme(message, request)
      return
    }
    then(checkScheme(), () => sendOverScheme(message, request))
  }

  if (!schemeChecked && send && HeadersCtor && ResponseCtor && setTimer) checkScheme()

  Object.defineProperty(bridge, 'postMessage', { value: postMessage })
})()
