// A hostile page's first script: it replaces every built-in and prototype member the bridge
// transport could reach at call time with a wrapper that writes down the strings it is
// shown (its receiver, its arguments, and the string members of objects among them, a few
// levels deep), and puts recording accessors on Object.prototype for every name a fetch
// init, a JSON serialiser or a header record is read or written by. The tests then call the
// bridge and look for the invocation key in `window.__casementSeen`. Used by the node tests
// and by the end-to-end cases in a real page.
;(function () {
  'use strict'
  const apply = Reflect.apply
  const construct = Reflect.construct
  const ownKeys = Reflect.ownKeys
  const describe = Object.getOwnPropertyDescriptor
  const define = Object.defineProperty
  const headersForEach = typeof Headers === 'function' ? Headers.prototype.forEach : null
  const HeadersClass = typeof Headers === 'function' ? Headers : null
  const seen = []
  const push = (text) => define(seen, seen.length, { value: text, enumerable: true })
  define(window, '__casementSeen', { value: seen })

  function note(value, depth) {
    if (typeof value === 'string') {
      push(value)
      return
    }
    if (value === null || typeof value !== 'object' || depth > 3) return
    if (HeadersClass && value instanceof HeadersClass) {
      apply(headersForEach, value, [(v, k) => (push(k), push(v))])
      return
    }
    let keys
    try {
      keys = ownKeys(value)
    } catch {
      return
    }
    for (const key of keys) {
      const property = describe(value, key)
      if (property && 'value' in property) {
        if (typeof key === 'string') push(key)
        note(property.value, depth + 1)
      }
    }
  }

  // Reading a Headers object may itself go through a wrapped member; one level is enough.
  let recording = false
  function record(receiver, args) {
    if (recording) return
    recording = true
    try {
      note(receiver, 0)
      for (let i = 0; i < args.length; i++) note(args[i], 0)
    } finally {
      recording = false
    }
  }

  function wrap(target, name) {
    if (!target) return
    const property = describe(target, name)
    if (!property || typeof property.value !== 'function') return
    const original = property.value
    const wrapper = function (...args) {
      record(this, args)
      return new.target ? construct(original, args) : apply(original, this, args)
    }
    define(target, name, { ...property, value: wrapper })
  }

  function wrapGetter(target, name) {
    if (!target) return
    const property = describe(target, name)
    if (!property || typeof property.get !== 'function') return
    const original = property.get
    define(target, name, {
      ...property,
      get() {
        record(this, [])
        return apply(original, this, [])
      }
    })
  }

  const members = [
    [window, ['fetch', 'String', 'encodeURIComponent', 'Headers', 'Response', 'Promise', 'Error']],
    [JSON, ['stringify', 'parse']],
    [Object, ['assign', 'fromEntries', 'create', 'entries', 'keys', 'getPrototypeOf']],
    [Object.prototype, ['toString', 'hasOwnProperty']],
    [Array, ['isArray', 'from', 'of']],
    [Array.prototype, ['every', 'some', 'push', 'map', 'join', 'slice', 'forEach', 'concat', 'indexOf']],
    [ArrayBuffer, ['isView']],
    [Uint8Array, ['from', 'of']],
    [Object.getPrototypeOf(Uint8Array.prototype), ['set', 'slice', 'subarray', 'join', 'forEach']],
    [Number, ['isInteger']],
    [Promise, ['resolve', 'reject', 'all']],
    [Promise.prototype, ['then', 'catch', 'finally']],
    [String.prototype, ['split', 'trim', 'toLowerCase', 'slice', 'indexOf', 'concat', 'replace', 'toString']],
    [Function.prototype, ['call', 'apply', 'bind']],
    [Reflect, ['apply', 'construct']],
    [Map.prototype, ['get', 'set', 'has', 'forEach', 'delete']],
    [typeof Headers === 'function' ? Headers.prototype : null, ['set', 'append', 'get', 'has', 'forEach', 'entries']],
    [typeof Response === 'function' ? Response.prototype : null, ['json', 'text', 'arrayBuffer']],
    [console, ['warn', 'error', 'log']]
  ]
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.casement
  if (channel) {
    members.push([channel, ['postMessage']])
    members.push([Object.getPrototypeOf(channel), ['postMessage']])
  }
  for (const [target, names] of members) {
    for (const name of names) wrap(target, name)
  }
  wrapGetter(typeof Response === 'function' ? Response.prototype : null, 'headers')
  wrapGetter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer')
  wrapGetter(Object.getPrototypeOf(Uint8Array.prototype), 'length')
  wrapGetter(Map.prototype, 'size')

  // Anything read or written through the prototype chain of a plain object: fetch's init
  // members, header names, serialiser hooks, iteration and conversion hooks.
  const accessors = [
    'headers', 'method', 'body', 'signal', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
    'referrerPolicy', 'integrity', 'keepalive', 'window', 'priority', 'duplex', 'invokeKey',
    'toJSON', 'content-type', 'Content-Type', 'casement-invoke-key', 'Casement-Invoke-Key',
    'casement-callback', 'casement-error', 'customProtocolIpcBlocked', 'payload', 'payloadKind',
    'options', 'cmd', 'callback', 'error', 'then', Symbol.iterator, Symbol.toPrimitive
  ]
  for (const name of accessors) {
    define(Object.prototype, name, {
      configurable: true,
      get() {
        record(this, [])
        return undefined
      },
      set(value) {
        record(this, [value])
        define(this, name, { value, writable: true, enumerable: true, configurable: true })
      }
    })
  }
})()
