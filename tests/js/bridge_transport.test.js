'use strict'
const test = require('node:test')
const assert = require('node:assert/strict')
const { createPage, outcome, plain, testKey } = require('./bridge_page.js')

// The message channel as WebKitGTK offers it (postMessage's promise carries the reply) and as
// WebView2 does (the reply comes back as a message event).
const transports = ['scheme', 'channel', 'webview2 channel']

// A page whose calls travel over `transport`. For a channel, the custom scheme is blocked
// and one warm-up call has switched the document over.
async function pageOn(transport, { handler, ...options } = {}) {
  const page = createPage(transport === 'webview2 channel' ? { withChannel: 'webview2', ...options } : options)
  if (transport !== 'scheme') {
    page.shell.schemeBlocked = true
    await outcome(page.invoke('warm_up'))
    page.shell.calls.length = 0
    page.logs.warn.length = 0
  }
  if (handler) page.shell.handler = handler
  return page
}

function bytesOf(buffer) {
  return Array.from(new Uint8Array(buffer))
}

const replies = [
  {
    name: 'JSON success',
    reply: { response: 'ok', kind: 'json', body: { greeting: 'Hello, Ada!' } },
    expect: { state: 'fulfilled', value: { greeting: 'Hello, Ada!' } }
  },
  {
    name: 'refusal text',
    reply: { response: 'error', kind: 'json', body: 'Command nope not found' },
    expect: { state: 'rejected', reason: 'Command nope not found' }
  },
  {
    name: 'plain text success',
    reply: { response: 'ok', kind: 'text', body: 'words, not JSON' },
    expect: { state: 'fulfilled', value: 'words, not JSON' }
  },
  {
    name: 'JSON null success',
    reply: { response: 'ok', kind: 'json', body: null },
    expect: { state: 'fulfilled', value: null }
  },
  {
    name: 'error carrying an object',
    reply: { response: 'error', kind: 'json', body: { code: 7 } },
    expect: { state: 'rejected', reason: { code: 7 } }
  }
]

for (const transport of transports) {
  test(`${transport}: replies settle the call's promise`, async (t) => {
    for (const { name, reply, expect } of replies) {
      await t.test(name, async () => {
        const page = await pageOn(transport, { handler: () => reply })
        const result = await outcome(page.invoke('greet', { name: 'Ada' }))
        assert.deepEqual(plain(result), expect)
        assert.equal(page.bridge().callbacks.size, 0, 'both one-shot callbacks are gone')
        assert.deepEqual(page.logs.warn.filter((w) => w.includes('not found')), [])
      })
    }
  })

  test(`${transport}: a bytes reply reaches the page as an ArrayBuffer`, async () => {
    const page = await pageOn(transport, {
      handler: () => ({ response: 'ok', kind: 'bytes', body: [0, 1, 128, 255] })
    })
    const result = await outcome(page.invoke('image_bytes'))
    assert.equal(result.state, 'fulfilled')
    assert.equal(Object.prototype.toString.call(result.value), '[object ArrayBuffer]')
    assert.deepEqual(bytesOf(result.value), [0, 1, 128, 255])
  })

  test(`${transport}: no reply leaves the promise pending without a warning`, async () => {
    const page = await pageOn(transport, { handler: () => null })
    const result = await outcome(page.invoke('greet', { name: 'Ada' }), 50)
    assert.equal(result.state, 'pending')
    assert.equal(page.bridge().callbacks.size, 2, 'the call is still waiting for its answer')
    assert.deepEqual(page.logs.warn, [])
  })

  test(`${transport}: every call carries the key and its own callback ids`, async () => {
    const page = await pageOn(transport)
    const bridge = page.bridge()
    page.invoke('first')
    page.invoke('second')
    await outcome(Promise.resolve())
    const [first, second] = page.shell.calls
    assert.deepEqual([first.cmd, second.cmd], ['first', 'second'])
    for (const call of [first, second]) {
      assert.equal(call.key, testKey)
      assert.ok(Number.isInteger(call.callback) && call.callback >= 0 && call.callback < 2 ** 32)
      assert.notEqual(call.callback, call.error)
    }
    assert.notEqual(first.callback, second.callback)
    assert.equal(bridge.callbacks.size, 0)
  })

  test(`${transport}: options.headers travel with the call, the bridge's own cannot be forged`, async () => {
    const page = await pageOn(transport)
    page.run(`window.__CASEMENT_BRIDGE__.invoke('greet', {}, {
      headers: { 'X-Trace': 'abc', 'Casement-Invoke-Key': 'forged', 'Casement-Callback': '1' }
    })`)
    await outcome(Promise.resolve())
    const [call] = page.shell.calls
    assert.equal(call.headers['x-trace'], 'abc')
    if (transport === 'scheme') {
      assert.equal(call.key, testKey)
      assert.notEqual(call.callback, 1)
    } else {
      assert.equal(call.options.customProtocolIpcBlocked, true)
    }
  })
}

test('scheme: the request goes to the ipc endpoint with the command percent-encoded', async (t) => {
  const cases = [
    { form: 'scheme', web: 'http', cmd: 'greet', url: 'ipc://localhost/greet' },
    { form: 'scheme', web: 'http', cmd: 'plugin:window|title', url: 'ipc://localhost/plugin%3Awindow%7Ctitle' },
    { form: 'subdomain', web: 'http', cmd: 'plugin:window|title', url: 'http://ipc.localhost/plugin%3Awindow%7Ctitle' },
    { form: 'subdomain', web: 'https', cmd: 'a/b c', url: 'https://ipc.localhost/a%2Fb%20c' }
  ]
  for (const { form, web, cmd, url } of cases) {
    await t.test(`${form} ${web} ${cmd}`, async () => {
      const page = createPage({
        values: { __CASEMENT_CUSTOM_SCHEME_FORM__: form, __CASEMENT_WEB_SCHEME__: web }
      })
      await outcome(page.invoke(cmd))
      assert.equal(page.shell.requests[0].url, url)
      assert.equal(page.shell.requests[0].init.method, 'POST')
    })
  }
})

test('a failed request switches the document to the message channel for good', async () => {
  const page = createPage({ handler: (call) => ({ response: 'ok', kind: 'json', body: call.transport }) })
  page.shell.schemeBlocked = true

  const first = await outcome(page.invoke('greet', { name: 'Ada' }))
  assert.deepEqual(first, { state: 'fulfilled', value: 'channel' })
  assert.equal(page.shell.requests.length, 1, 'one request was tried')
  assert.equal(page.shell.messages.length, 1, 'the failed call was re-sent once')
  assert.equal(page.logs.warn.length, 1)
  assert.match(page.logs.warn[0], /custom scheme request failed/)

  const [tried, resent] = page.shell.calls
  assert.deepEqual(
    [resent.cmd, resent.callback, resent.error, resent.payload],
    [tried.cmd, tried.callback, tried.error, tried.payload]
  )
  assert.equal(resent.options.customProtocolIpcBlocked, true)

  const second = await outcome(page.invoke('greet', { name: 'Bo' }))
  assert.deepEqual(second, { state: 'fulfilled', value: 'channel' })
  assert.equal(page.shell.requests.length, 1, 'no further request on the blocked scheme')
  assert.equal(page.shell.messages.length, 2)
  assert.equal(page.logs.warn.length, 1)
})

// The WebView2 form probes the scheme once as the document starts: a lost preflight answer
// would otherwise leave every call pending for good.
test('subdomain form: one probe as the document starts decides the transport', async (t) => {
  const webview2 = (options = {}) =>
    createPage({
      values: { __CASEMENT_CUSTOM_SCHEME_FORM__: 'subdomain', __CASEMENT_WEB_SCHEME__: 'http' },
      handler: (call) => ({ response: 'ok', kind: 'json', body: `${call.transport} ${call.payload.name}` }),
      ...options
    })
  const names = ['Ada', 'Bo', 'Cy']

  await t.test('answered: the calls made meanwhile and later take the scheme', async () => {
    const page = webview2()
    assert.equal(page.shell.probes.length, 1, 'probed before any call')
    const first = names.map((name) => page.invoke('greet', { name }))
    const results = await Promise.all(first.map((call) => outcome(call)))
    assert.deepEqual(results.map((r) => r.value), names.map((name) => `scheme ${name}`))
    const later = await outcome(page.invoke('greet', { name: 'Di' }))
    assert.deepEqual(later, { state: 'fulfilled', value: 'scheme Di' })
    assert.equal(page.shell.probes.length, 1, 'one probe per document')
    assert.equal(page.shell.probes[0].url, 'http://ipc.localhost/')
    assert.equal(page.shell.probes[0].init.method, 'POST')
    assert.equal(page.shell.probes[0].init.headers['casement-invoke-key'], undefined, 'the probe carries no key')
    assert.deepEqual(page.shell.requests.map((r) => r.url), Array(4).fill('http://ipc.localhost/greet'))
    assert.equal(page.logs.warn.length, 0)
  })

  await t.test('never answered: the waiting calls go over the channel once the time is up', async () => {
    const page = webview2({ withChannel: 'webview2', shellState: { probeLost: true } })
    const first = names.map((name) => page.invoke('greet', { name }))
    assert.deepEqual((await outcome(first[0])).state, 'pending', 'the calls wait for the probe')
    page.expireTimeouts()
    const results = await Promise.all(first.map((call) => outcome(call)))
    assert.deepEqual(results.map((r) => r.value), names.map((name) => `channel ${name}`))
    const later = await outcome(page.invoke('greet', { name: 'Di' }))
    assert.deepEqual(later, { state: 'fulfilled', value: 'channel Di' })
    assert.equal(page.shell.requests.length, 0, 'no call was sent over the scheme')
    assert.equal(page.shell.messages.length, 4, 'each call was sent once')
    assert.equal(page.logs.warn.length, 1)
    assert.match(page.logs.warn[0], /did not answer its probe/)
  })

  await t.test('failed: the document uses the channel', async () => {
    const page = webview2({ withChannel: 'webview2', shellState: { schemeBlocked: true } })
    const result = await outcome(page.invoke('greet', { name: 'Ada' }))
    assert.deepEqual(result, { state: 'fulfilled', value: 'channel Ada' })
    assert.equal(page.shell.requests.length, 0)
    page.expireTimeouts()
    assert.equal(page.logs.warn.length, 1, 'a timer firing after the answer changes nothing')
  })

  await t.test('a document that never calls sends its probe and nothing else', async () => {
    const page = webview2()
    await outcome(Promise.resolve())
    assert.equal(page.shell.probes.length, 1)
    assert.equal(page.shell.requests.length + page.shell.messages.length, 0)
  })
})

test('a body that is not what its content type says rejects the call', async () => {
  const page = createPage({
    handler: () => ({ response: 'ok', kind: 'text', body: '{not json', rawContentType: 'application/json' })
  })
  const result = await outcome(page.invoke('greet'))
  assert.equal(result.state, 'rejected')
  assert.match(String(result.reason), /could not read the reply to greet/)
  assert.equal(page.bridge().callbacks.size, 0)
})

test('message channel failures reject instead of hanging', async (t) => {
  await t.test('the native side rejects the message', async () => {
    const page = await pageOn('channel')
    page.shell.handler = () => Promise.reject(new Error('handler went away'))
    const result = await outcome(page.invoke('greet'))
    assert.equal(result.state, 'rejected')
    assert.equal(result.reason, 'handler went away')
  })
  await t.test('the reply has no verdict', async () => {
    const page = await pageOn('channel')
    page.shell.handler = () => ({ kind: 'json', body: 1 })
    const result = await outcome(page.invoke('greet'))
    assert.equal(result.state, 'rejected')
    assert.match(result.reason, /malformed reply to greet/)
  })
  await t.test('the reply comes as JSON text', async () => {
    const page = await pageOn('channel')
    page.shell.handler = () => JSON.stringify({ response: 'ok', kind: 'json', body: [1, 2] })
    assert.deepEqual(plain(await outcome(page.invoke('greet'))), { state: 'fulfilled', value: [1, 2] })
  })
  await t.test('the scheme fails and there is no channel', async () => {
    const page = createPage({ withChannel: false })
    page.shell.schemeBlocked = true
    const result = await outcome(page.invoke('greet'))
    assert.equal(result.state, 'rejected')
    assert.match(result.reason, /message channel is not available/)
  })
})

// Payloads are built inside the page, as page code would build them.
const payloads = [
  { name: 'ArrayBuffer', code: 'new Uint8Array([1, 2, 3]).buffer', kind: 'bytes', sent: [1, 2, 3] },
  { name: 'Uint8Array', code: 'new Uint8Array([4, 5])', kind: 'bytes', sent: [4, 5] },
  { name: 'view on part of a buffer', code: 'new Uint8Array([9, 8, 7, 6]).subarray(1, 3)', kind: 'bytes', sent: [8, 7] },
  { name: 'Uint16Array', code: 'new Uint16Array([0x0102])', kind: 'bytes', sent: [2, 1] },
  { name: 'DataView', code: 'new DataView(new Uint8Array([5, 6, 7]).buffer, 1)', kind: 'bytes', sent: [6, 7] },
  { name: 'array of byte values', code: '[0, 17, 255]', kind: 'bytes', sent: [0, 17, 255] },
  { name: 'empty array', code: '[]', kind: 'bytes', sent: [] },
  { name: 'array of strings', code: "['a', 'b']", kind: 'json', sent: ['a', 'b'] },
  { name: 'array with a value above 255', code: '[1, 256]', kind: 'json', sent: [1, 256] },
  { name: 'plain object', code: "({ name: 'Ada', n: 1 })", kind: 'json', sent: { name: 'Ada', n: 1 } },
  { name: 'null', code: 'null', kind: 'json', sent: null },
  {
    name: 'nested Map',
    code: "new Map([['a', 1], ['b', new Map([['c', [true]]])]])",
    kind: 'json',
    sent: { a: 1, b: { c: [true] } }
  },
  {
    name: 'Uint8Array and ArrayBuffer inside an object',
    code: '({ rgba: new Uint8Array([1, 2]), raw: new ArrayBuffer(2), other: new Int8Array([-1]) })',
    kind: 'json',
    sent: { rgba: [1, 2], raw: [0, 0], other: { 0: -1 } }
  },
  {
    name: 'object with the serialise-to-bridge method',
    code: "({ handler: { id: 7, __CASEMENT_TO_IPC__() { return '__CHANNEL__:' + this.id } } })",
    kind: 'json',
    sent: { handler: '__CHANNEL__:7' }
  },
  {
    name: 'object without a prototype holding a Map and bytes',
    code: "Object.assign(Object.create(null), { m: new Map([['k', 2]]), b: new Uint8Array([3]) })",
    kind: 'json',
    sent: { m: { k: 2 }, b: [3] }
  },
  {
    name: 'array holding a Map, a buffer and a serialise-to-bridge object',
    code: "[new Map([['k', 1]]), new Uint8Array([7]).buffer, { __CASEMENT_TO_IPC__() { return 'x' } }]",
    kind: 'json',
    sent: [{ k: 1 }, [7], 'x']
  },
  { name: 'class instance', code: 'new (class Point { constructor() { this.x = 1 } })()', kind: 'json', sent: { x: 1 } },
  {
    name: 'serialise-to-bridge result is serialised in turn',
    code: "({ size: { __CASEMENT_TO_IPC__() { return { Logical: new Map([['width', 3]]) } } } })",
    kind: 'json',
    sent: { size: { Logical: { width: 3 } } }
  }
]

for (const transport of transports) {
  test(`${transport}: payloads are serialised by kind`, async (t) => {
    for (const { name, code, kind, sent } of payloads) {
      await t.test(name, async () => {
        const page = await pageOn(transport)
        await outcome(page.run(`window.__CASEMENT_BRIDGE__.invoke('take', ${code})`))
        const [call] = page.shell.calls
        assert.equal(call.payloadKind, kind)
        assert.deepEqual(plain(call.payload), sent)
        if (transport === 'scheme') {
          const type = kind === 'bytes' ? 'application/octet-stream' : 'application/json'
          assert.equal(call.contentType, type)
        }
      })
    }
  })

  test(`${transport}: a payload that cannot be serialised rejects the call`, async () => {
    const page = await pageOn(transport)
    const result = await outcome(page.run("window.__CASEMENT_BRIDGE__.invoke('take', { big: 1n })"))
    assert.equal(result.state, 'rejected')
    assert.match(String(result.reason), /BigInt/)
    assert.equal(page.shell.calls.length, 0)
    assert.equal(page.bridge().callbacks.size, 0)
  })
}

test('the invocation key is reachable from no property', () => {
  const page = createPage()
  const seen = new Set()
  const found = []
  function search(value, where) {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) {
      if (typeof value === 'string' && value.includes(testKey)) found.push(where)
      return
    }
    if (seen.has(value)) return
    seen.add(value)
    if (typeof value === 'function' && Function.prototype.toString.call(value).includes(testKey)) {
      found.push(`${where} source`)
    }
    if (value instanceof Map) {
      for (const [k, v] of value) search(v, `${where}.get(${k})`)
    }
    for (const name of Reflect.ownKeys(value)) {
      const descriptor = Object.getOwnPropertyDescriptor(value, name)
      if ('value' in descriptor) search(descriptor.value, `${where}.${String(name)}`)
    }
  }
  search(page.bridge(), '__CASEMENT_BRIDGE__')
  search(page.run('window.__CASEMENT_EVENT_BRIDGE__'), '__CASEMENT_EVENT_BRIDGE__')
  assert.deepEqual(found, [])
})

test("webview2 channel: only the reply for a call's own callback id settles it", async () => {
  const page = await pageOn('webview2 channel')
  page.shell.handler = () => new Promise(() => {}) // the shell answers by hand below
  const webview = page.run('window.chrome.webview')
  const call = page.invoke('greet', { name: 'Ada' })
  const sent = page.shell.calls[page.shell.calls.length - 1]
  // Messages that are not the shell's reply, or answer another call, change nothing.
  webview.dispatch('message', { data: 'page text' })
  webview.dispatch('message', { data: { casementReply: sent.callback + 1, reply: { response: 'ok', kind: 'json', body: 1 } } })
  assert.equal((await outcome(call, 5)).state, 'pending')
  webview.dispatch('message', { data: { casementReply: sent.callback, reply: { response: 'ok', kind: 'json', body: 'hi' } } })
  assert.deepEqual(plain(await outcome(call)), { state: 'fulfilled', value: 'hi' })
})

// A page that replaces, before its first call, every built-in the transport could reach
// sees its own values but never the key, and its calls still work.
for (const transport of transports) {
  test(`${transport}: replaced built-ins never see the key`, async () => {
    const page = await pageOn(transport, {
      handler: (call) => ({ response: 'ok', kind: 'json', body: { echo: call.payload } })
    })
    page.run(require('node:fs').readFileSync(require('node:path').join(__dirname, 'key_traps.js'), 'utf8'))
    const results = await Promise.all([
      outcome(page.run(`window.__CASEMENT_BRIDGE__.invoke('greet', { name: 'trap-check' },
        { headers: { 'X-Trace': 'abc' } })`)),
      outcome(page.run(`window.__CASEMENT_BRIDGE__.invoke('bytes', new Uint8Array([1, 2, 3]))`)),
      outcome(page.run(`window.__CASEMENT_BRIDGE__.invoke('map', new Map([['a', 1]]))`))
    ])
    assert.deepEqual(plain(results), [
      { state: 'fulfilled', value: { echo: { name: 'trap-check' } } },
      { state: 'fulfilled', value: { echo: [1, 2, 3] } },
      { state: 'fulfilled', value: { echo: { a: 1 } } }
    ])
    assert.equal(page.shell.calls.length, 3)
    for (const call of page.shell.calls) assert.equal(call.key, testKey)
    const seen = [...page.run('window.__casementSeen')]
    assert.ok(seen.includes('trap-check'), 'the traps saw the page\'s own payload')
    assert.deepEqual(seen.filter((text) => text.includes(testKey)), [])
  })
}
