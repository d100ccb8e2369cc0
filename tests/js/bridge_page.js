'use strict'
// A stand-in page for the bridge scripts: a fresh node:vm realm with just enough of a
// browser (window, document events, fetch, crypto, the WebKit message channel, timers,
// console) for the scripts in scripts/ to run. The fake shell behind fetch and the channel
// decodes requests as the native side does and answers from a test's handler.

const fs = require('node:fs')
const path = require('node:path')
const vm = require('node:vm')
const { webcrypto } = require('node:crypto')

// CTest points this at the shipped (minified) scripts; by hand it is the sources.
const scriptsDir = process.env.CASEMENT_SCRIPTS_DIR || path.join(__dirname, '..', '..', 'scripts')
const testKey = 'T3stK3y.0123456789ab'

const bundleParts = ['bundle/pattern.js', 'bundle/router.js', 'bundle/core.js', 'bundle/event.js']

const defaultValues = {
  __CASEMENT_INVOKE_KEY__: testKey,
  __CASEMENT_METADATA__: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  __CASEMENT_PATTERN__: { pattern: 'brownfield' },
  __CASEMENT_CUSTOM_SCHEME_FORM__: 'scheme',
  __CASEMENT_WEB_SCHEME__: 'http',
  __CASEMENT_PATH_SEP__: '/',
  __CASEMENT_PATH_DELIMITER__: ':'
}

// Fills placeholders with JSON, in one pass, as shell/page_scripts.cpp does.
function scriptSource(file, values = {}) {
  const all = { ...defaultValues, ...values }
  const text = fs.readFileSync(path.join(scriptsDir, file), 'utf8')
  return text.replace(/__CASEMENT_[A-Z_]+__/g, (name) => (name in all ? JSON.stringify(all[name]) : name))
}

function pluginSource(file, values) {
  return `(function () {\n${scriptSource(file, values)}\n})();\n`
}

class FakeEventTarget {
  constructor() {
    this.listeners = new Map()
  }
  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, [])
    this.listeners.get(type).push(listener)
  }
  dispatch(type, event) {
    for (const listener of this.listeners.get(type) || []) listener(event)
  }
}

class Node {
  constructor(nodeName, props = {}) {
    this.nodeName = nodeName
    Object.assign(this, props)
  }
}

class Element extends Node {
  constructor(nodeName, attributes = {}, props = {}) {
    super(nodeName, props)
    this.attributes = attributes
  }
  hasAttribute(name) {
    return Object.hasOwn(this.attributes, name)
  }
  getAttribute(name) {
    return this.hasAttribute(name) ? this.attributes[name] : null
  }
}

// An anchor whose `href` reads back resolved, as a browser's does.
function anchor(href, target = '', nodeName = 'A') {
  let resolved = ''
  if (href) {
    try {
      resolved = new URL(href, 'http://127.0.0.1:8765/dashboard').toString()
    } catch {
      resolved = href
    }
  }
  return new Element(nodeName, {}, { href: resolved, target })
}

// An event with the parts the page scripts read; records what the handler did to it.
function fakeEvent(props = {}, pathNodes = []) {
  const event = {
    button: 0,
    detail: 1,
    ctrlKey: false,
    shiftKey: false,
    metaKey: false,
    altKey: false,
    defaultPrevented: false,
    stopped: false,
    target: pathNodes[0],
    composedPath: () => pathNodes,
    preventDefault() {
      this.defaultPrevented = true
    },
    stopImmediatePropagation() {
      this.stopped = true
    },
    ...props
  }
  return event
}

function bytesOfBody(body) {
  if (body instanceof Uint8Array || ArrayBuffer.isView(body)) {
    return Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength))
  }
  return null
}

// The native side's answer in both wire forms. `reply` is null (no answer) or
// {response: 'ok'|'error', kind: 'json'|'text'|'bytes', body}.
function httpResponse(reply) {
  if (reply === null) {
    return new Response('', { status: 200 })
  }
  const types = { json: 'application/json', text: 'text/plain; charset=utf-8', bytes: 'application/octet-stream' }
  const body =
    reply.kind === 'json' ? JSON.stringify(reply.body) : reply.kind === 'bytes' ? new Uint8Array(reply.body) : reply.body
  return new Response(body, {
    status: reply.response === 'ok' ? 200 : 400,
    headers: { 'Content-Type': reply.rawContentType || types[reply.kind], 'Casement-Response': reply.response }
  })
}

// The page's own copy of a platform class: members live on its own prototype, so a page that
// replaces them (as the key-trap tests do) changes nothing for the fake shell, which is the
// engine here and uses node's classes.
function pageClass(Base, names) {
  class PageClass extends Base {}
  for (const name of names) {
    Object.defineProperty(PageClass.prototype, name, Object.getOwnPropertyDescriptor(Base.prototype, name))
  }
  return PageClass
}
const PageHeaders = pageClass(Headers, ['append', 'delete', 'get', 'has', 'set', 'forEach', 'entries', 'keys', 'values', Symbol.iterator])
const PageResponse = pageClass(Response, ['headers', 'json', 'text', 'arrayBuffer'])

// A shell that answers calls through `handler(call)`, where call is
// {transport, cmd, callback, error, key, payload, payloadKind, headers, options}.
function createShell(handler) {
  const shell = {
    schemeBlocked: false,
    channelPresent: true,
    requests: [],
    messages: [],
    calls: [],
    handler,
    // The WebView2 form's probe: answered at once, or never when the engine loses it.
    probes: [],
    probeLost: false,
    async fetch(url, init) {
      const headers = new Headers(init.headers)
      if (headers.get('Casement-Probe') !== null) {
        shell.probes.push({ url, init })
        if (shell.probeLost) return new Promise(() => {})
        if (shell.schemeBlocked) throw new TypeError('Failed to fetch')
        return new Response(null, { status: 204 })
      }
      shell.requests.push({ url, init })
      const bytes = bytesOfBody(init.body)
      const call = {
        transport: 'scheme',
        url,
        cmd: decodeURIComponent(new URL(url).pathname.slice(1)),
        callback: Number(headers.get('Casement-Callback')),
        error: Number(headers.get('Casement-Error')),
        key: headers.get('Casement-Invoke-Key'),
        contentType: headers.get('Content-Type'),
        payload: bytes !== null ? bytes : JSON.parse(init.body),
        payloadKind: bytes !== null ? 'bytes' : 'json',
        headers: Object.fromEntries(headers)
      }
      shell.calls.push(call)
      if (shell.schemeBlocked) {
        throw new TypeError('Failed to fetch')
      }
      return httpResponse(await shell.handler(call))
    },
    channel: {
      postMessage(text) {
        shell.messages.push(text)
        const message = JSON.parse(text)
        const call = {
          transport: 'channel',
          cmd: message.cmd,
          callback: message.callback,
          error: message.error,
          key: message.invokeKey,
          payload: message.payload,
          payloadKind: message.payloadKind,
          options: message.options,
          headers: message.options.headers || {}
        }
        shell.calls.push(call)
        return Promise.resolve(shell.handler(call))
      }
    }
  }
  return shell
}

// A page with the bridge scripts loaded. `scripts` lists what to load, in order, as file
// names relative to scripts/ (plugin scripts are wrapped as when injected).
function createPage({
  scripts = ['marker.js', 'transport.js', 'metadata.js', ...bundleParts],
  values = {},
  handler = () => ({ response: 'ok', kind: 'json', body: null }),
  crypto = webcrypto,
  withChannel = true,
  withFetch = true,
  // How the shell behaves from the document's start (e.g. {probeLost: true}).
  shellState = {}
} = {}) {
  const logs = { warn: [], error: [] }
  const intervals = new Map()
  const timeouts = new Map()
  let nextTimer = 1
  const shell = Object.assign(createShell(handler), shellState)
  const windowTarget = new FakeEventTarget()
  const documentTarget = new FakeEventTarget()

  const sandbox = {
    console: {
      warn: (...args) => logs.warn.push(args.map(String).join(' ')),
      error: (...args) => logs.error.push(args.map(String).join(' ')),
      log: () => {}
    },
    crypto: { getRandomValues: (array) => crypto.getRandomValues(array) },
    addEventListener: windowTarget.addEventListener.bind(windowTarget),
    document: documentTarget,
    Node,
    URL,
    Headers: PageHeaders,
    Response: PageResponse,
    setInterval: (fn) => {
      const id = nextTimer++
      intervals.set(id, fn)
      return id
    },
    clearInterval: (id) => intervals.delete(id),
    setTimeout: (fn) => {
      const id = nextTimer++
      timeouts.set(id, fn)
      return id
    }
  }
  if (withFetch) sandbox.fetch = (url, init) => shell.fetch(url, init)
  if (withChannel === 'webview2') {
    // WebView2's channel: postMessage returns nothing, the reply comes back as a message event.
    const webview = new FakeEventTarget()
    webview.postMessage = (text) => {
      const callback = JSON.parse(text).callback
      Promise.resolve(shell.channel.postMessage(text)).then((reply) =>
        webview.dispatch('message', { data: { casementReply: callback, reply } })
      )
    }
    sandbox.chrome = { webview }
  } else if (withChannel) {
    sandbox.webkit = { messageHandlers: { casement: shell.channel } }
  }

  const context = vm.createContext(sandbox)
  vm.runInContext('globalThis.window = globalThis', context)

  const page = {
    context,
    shell,
    logs,
    window: windowTarget,
    document: documentTarget,
    run: (code, filename = 'page') => vm.runInContext(code, context, { filename }),
    load(file, extraValues = {}) {
      const merged = { ...values, ...extraValues }
      const source = file.startsWith('plugins/') ? pluginSource(file, merged) : scriptSource(file, merged)
      vm.runInContext(source, context, { filename: file })
    },
    bridge: () => vm.runInContext('window.__CASEMENT_BRIDGE__', context),
    invoke: (...args) => vm.runInContext('window.__CASEMENT_BRIDGE__', context).invoke(...args),
    // Runs every pending interval timer once, as 50 ms passing would.
    tick() {
      for (const fn of [...intervals.values()]) fn()
    },
    pendingTimers: () => intervals.size,
    // Runs every pending one-shot timer, as if its time were up.
    expireTimeouts() {
      const due = [...timeouts.values()]
      timeouts.clear()
      for (const fn of due) fn()
    }
  }
  for (const file of scripts) page.load(file)
  return page
}

// Lets every queued promise job and I/O callback run, then reports how `promise` stands.
async function outcome(promise, rounds = 20) {
  let result = { state: 'pending' }
  promise.then(
    (value) => (result = { state: 'fulfilled', value }),
    (reason) => (result = { state: 'rejected', reason })
  )
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve))
  return result
}

// Cross-realm values compare by their JSON form.
function plain(value) {
  return JSON.parse(JSON.stringify(value))
}

module.exports = {
  anchor,
  bundleParts,
  createPage,
  Element,
  fakeEvent,
  Node,
  outcome,
  plain,
  scriptSource,
  testKey
}
