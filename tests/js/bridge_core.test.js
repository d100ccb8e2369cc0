'use strict'
const test = require('node:test')
const assert = require('node:assert/strict')
const { createPage, outcome, plain } = require('./bridge_page.js')

// A random source that hands out the given 32-bit values in turn, then zeros.
function sequenceCrypto(values) {
  const queue = [...values]
  return {
    calls: 0,
    getRandomValues(array) {
      this.calls += 1
      for (let i = 0; i < array.length; i++) array[i] = queue.length > 0 ? queue.shift() : 0
      return array
    }
  }
}

test('marker: the shell marker and the bridge object are read-only globals', () => {
  const page = createPage()
  assert.equal(page.run('window.__CASEMENT_SHELL__'), true)
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_SHELL__ = false"), /read only|Cannot assign|not extensible/)
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_BRIDGE__ = {}"), /read only|Cannot assign|not extensible/)
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_BRIDGE__.invoke = () => 1"), /read only|Cannot assign|not extensible/)
  assert.deepEqual(Object.keys(page.bridge().plugins), [])
})

test('marker: an existing bridge object is kept', () => {
  const page = createPage({ scripts: [] })
  page.run('window.__CASEMENT_BRIDGE__ = { plugins: { early: 1 } }')
  page.load('marker.js')
  assert.equal(page.bridge().plugins.early, 1)
})

test('metadata: labels of the window and the web view, read-only', () => {
  const page = createPage({
    values: {
      __CASEMENT_METADATA__: { currentWindow: { label: 'main' }, currentWebview: { label: 'side "view"' } }
    }
  })
  assert.deepEqual(plain(page.bridge().metadata), {
    currentWindow: { label: 'main' },
    currentWebview: { label: 'side "view"' }
  })
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_BRIDGE__.metadata = null"), /read only|Cannot assign|not extensible/)
})

test('transformCallback draws ids from the web crypto source and never reuses a live one', () => {
  const page = createPage({ crypto: sequenceCrypto([5, 5, 4294967295]) })
  const bridge = page.bridge()
  const first = bridge.transformCallback(() => {})
  const second = bridge.transformCallback(() => {})
  assert.equal(first, 5)
  assert.equal(second, 4294967295, 'a colliding id is drawn again')
  assert.deepEqual([...bridge.callbacks.keys()], [5, 4294967295])
})

test('ids come from the random source in the order it gave them, one draw per 128 ids', () => {
  const values = Array.from({ length: 130 }, (_, i) => 1000 + i)
  const random = sequenceCrypto(values)
  const bridge = createPage({ crypto: random }).bridge()
  const ids = values.map(() => bridge.transformCallback(() => {}))
  assert.deepEqual(ids, values)
  assert.equal(random.calls, 2)
})

test('transformCallback with once removes the entry before its first run', () => {
  const page = createPage()
  const bridge = page.bridge()
  const seen = []
  const once = bridge.transformCallback((data) => seen.push(['once', data, bridge.callbacks.has(once)]), true)
  const many = bridge.transformCallback((data) => seen.push(['many', data]))
  bridge.runCallback(once, 1)
  bridge.runCallback(once, 2)
  bridge.runCallback(many, 3)
  bridge.runCallback(many, 4)
  assert.deepEqual(seen, [['once', 1, false], ['many', 3], ['many', 4]])
  assert.equal(page.logs.warn.length, 1, 'the second run of the one-shot id warns')
  assert.equal(bridge.callbacks.has(many), true)
  bridge.unregisterCallback(many)
  assert.equal(bridge.callbacks.size, 0)
})

test('runCallback warns about an unknown id and runs nothing', () => {
  const page = createPage()
  page.bridge().runCallback(123456, { late: true })
  assert.equal(page.logs.warn.length, 1)
  assert.match(page.logs.warn[0], /callback id 123456 was not found/)
})

test('a reply for a call whose page was reloaded only warns', async () => {
  const page = createPage({ handler: () => null })
  page.invoke('slow')
  await outcome(Promise.resolve())
  const [call] = page.shell.calls
  const reloaded = createPage()
  reloaded.bridge().runCallback(call.callback, 'late answer')
  assert.match(reloaded.logs.warn[0], new RegExp(`callback id ${call.callback} was not found`))
})

test('invoke sends an empty object when no payload is given', async () => {
  const page = createPage()
  await outcome(page.invoke('plain'))
  assert.deepEqual(plain(page.shell.calls[0].payload), {})
})

test('calls made before the router exists are queued and sent in order once it does', async () => {
  const page = createPage({ scripts: ['marker.js', 'transport.js', 'metadata.js', 'bundle/pattern.js', 'bundle/core.js'] })
  const first = page.invoke('first', { n: 1 })
  const second = page.invoke('second', { n: 2 })
  assert.equal(page.pendingTimers(), 1, 'one retry timer for the whole queue')
  page.tick()
  await outcome(Promise.resolve())
  assert.equal(page.shell.calls.length, 0, 'still no router: nothing sent, nothing lost')

  page.load('bundle/router.js')
  page.tick()
  assert.deepEqual(
    page.shell.calls.map((call) => [call.cmd, call.payload.n]),
    [['first', 1], ['second', 2]]
  )
  assert.equal(page.pendingTimers(), 0, 'the retry timer stops once the queue is sent')
  assert.equal((await outcome(first)).state, 'fulfilled')
  assert.equal((await outcome(second)).state, 'fulfilled')

  page.invoke('third')
  assert.equal(page.shell.calls.at(-1).cmd, 'third', 'later calls go out at once')
})

test('convertFileSrc builds addresses on the reserved local host', async (t) => {
  const cases = [
    { form: 'scheme', web: 'http', args: ['/home/ada/a b.png'], expect: 'asset://localhost/%2Fhome%2Fada%2Fa%20b.png' },
    { form: 'scheme', web: 'https', args: ['C:\\pics\\é.png', 'media'], expect: 'media://localhost/C%3A%5Cpics%5C%C3%A9.png' },
    { form: 'subdomain', web: 'http', args: ['/x?y#z'], expect: 'http://asset.localhost/%2Fx%3Fy%23z' },
    { form: 'subdomain', web: 'https', args: ['x', 'ipc'], expect: 'https://ipc.localhost/x' }
  ]
  for (const { form, web, args, expect } of cases) {
    await t.test(`${form} ${web} ${args.join(' ')}`, () => {
      const page = createPage({ values: { __CASEMENT_CUSTOM_SCHEME_FORM__: form, __CASEMENT_WEB_SCHEME__: web } })
      assert.equal(page.bridge().convertFileSrc(...args), expect)
    })
  }
})

test('the pattern descriptor is deep-frozen and read-only', () => {
  const page = createPage({ values: { __CASEMENT_PATTERN__: { pattern: 'brownfield', extra: { nested: [1] } } } })
  const descriptor = page.bridge().__pattern
  assert.equal(descriptor.pattern, 'brownfield')
  assert.ok(Object.isFrozen(descriptor) && Object.isFrozen(descriptor.extra) && Object.isFrozen(descriptor.extra.nested))
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_BRIDGE__.__pattern = { pattern: 'x' }"), /read only|Cannot assign|not extensible/)
})

test('a pattern without a route rejects the call and logs an error', async () => {
  const page = createPage({ values: { __CASEMENT_PATTERN__: { pattern: 'isolation' } } })
  const result = await outcome(page.invoke('greet'))
  assert.equal(result.state, 'rejected')
  assert.match(String(result.reason), /"isolation" is not supported/)
  assert.equal(page.logs.error.length, 1)
  assert.equal(page.shell.calls.length, 0)
  assert.equal(page.bridge().callbacks.size, 0)
})

test('the freeze part freezes what every plain object inherits', () => {
  const page = createPage()
  assert.equal(page.run('Object.isFrozen(Object.prototype)'), false)
  page.load('bundle/freeze.js')
  assert.equal(page.run('Object.isFrozen(Object.prototype)'), true)
})

test('unregisterListener drops the listener\'s handler callback', () => {
  const page = createPage()
  const bridge = page.bridge()
  const calls = []
  const handler = bridge.transformCallback((event) => calls.push(event))
  const keep = bridge.transformCallback(() => {})
  const events = page.run('window.__CASEMENT_EVENT_BRIDGE__')
  events.unregisterListener('casement://resize', handler)
  bridge.runCallback(handler, { event: 'casement://resize' })
  assert.deepEqual(calls, [])
  assert.equal(bridge.callbacks.has(keep), true)
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_EVENT_BRIDGE__ = null"), /read only|Cannot assign|not extensible/)
  assert.throws(() => page.run("'use strict'; window.__CASEMENT_EVENT_BRIDGE__.unregisterListener = null"), /read only|Cannot assign|not extensible/)
})
