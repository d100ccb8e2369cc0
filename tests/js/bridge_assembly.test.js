'use strict'
// Runs the scripts exactly as shell/page_scripts.cpp assembles them (printed by the
// casement_page_scripts_dump tool named in CASEMENT_PAGE_SCRIPTS_DUMP) in a fake page.
const test = require('node:test')
const assert = require('node:assert/strict')
const { execFileSync } = require('node:child_process')
const { anchor, createPage, Element, fakeEvent, outcome, plain } = require('./bridge_page.js')

const tool = process.env.CASEMENT_PAGE_SCRIPTS_DUMP

function assembled(inputs) {
  assert.ok(tool, 'CASEMENT_PAGE_SCRIPTS_DUMP must name the casement_page_scripts_dump tool')
  return JSON.parse(execFileSync(tool, [JSON.stringify(inputs)], { encoding: 'utf8' }))
}

function pageRunning(scripts, options) {
  const page = createPage({ ...options, scripts: [] })
  scripts.forEach((script, i) => page.run(script.source, `script ${i}`))
  return page
}

const key = 'Zx9&k<q>]L.0a1b2c3d4'
const hostile = 'win"dow\'\n</script><script>alert(1)</script>\u2028\u2029${x}\\'

test('the assembled scripts give the page a working bridge', async () => {
  const scripts = assembled({
    invokeKey: key,
    windowLabel: hostile,
    webviewLabel: '__CASEMENT_INVOKE_KEY__',
    plugins: ['drag_region', 'path', 'link_click'],
    pathSep: '\\',
    pathDelimiter: ';',
    globalScripts: ['window.__CASEMENT__ = { sawInvoke: typeof window.__CASEMENT_BRIDGE__.invoke }\n']
  })
  assert.equal(scripts.length, 8)
  assert.deepEqual(
    scripts.map((script) => script.source.includes(key)),
    [false, true, false, false, false, false, false, false],
    'the key is written into the transport script only'
  )

  const page = pageRunning(scripts, {
    handler: (call) => ({ response: 'ok', kind: 'json', body: `Hello, ${call.payload.name}!` })
  })
  const bridge = page.bridge()
  assert.deepEqual(plain(bridge.metadata), {
    currentWindow: { label: hostile },
    currentWebview: { label: '__CASEMENT_INVOKE_KEY__' }
  })
  assert.deepEqual(plain(bridge.plugins.path), { sep: '\\', delimiter: ';' })
  assert.equal(page.run('window.__CASEMENT__.sawInvoke'), 'function', 'global scripts run after the bridge')
  assert.equal(page.run('Object.isFrozen(Object.prototype)'), false)
  assert.equal(bridge.__pattern.pattern, 'brownfield')

  const greeting = await outcome(bridge.invoke('greet', { name: 'Ada' }))
  assert.deepEqual(greeting, { state: 'fulfilled', value: 'Hello, Ada!' })
  assert.equal(page.shell.calls[0].key, key)
  assert.equal(page.shell.calls[0].url, 'ipc://localhost/greet')

  page.window.dispatch('click', fakeEvent({ ctrlKey: true }, [anchor('https://example.com/')]))
  const target = new Element('HEADER', { 'data-casement-drag-region': '' })
  page.document.dispatch('mousedown', fakeEvent({ detail: 2, target }, [target]))
  assert.deepEqual(
    page.shell.calls.slice(1).map((call) => [call.cmd, plain(call.payload)]),
    [
      ['plugin:opener|open_url', { url: 'https://example.com/' }],
      ['plugin:window|internal_toggle_maximize', {}]
    ]
  )
})

test('prototype freezing and the secure scheme follow their settings', () => {
  const page = pageRunning(assembled({ invokeKey: key, freezePrototype: true, useHttpsScheme: true }))
  assert.equal(page.run('Object.isFrozen(Object.prototype)'), true)
  // WebKitGTK reaches custom schemes directly, whatever the secure-scheme setting says.
  assert.equal(page.bridge().convertFileSrc('/a b'), 'asset://localhost/%2Fa%20b')
})

test('injected into every frame, the main-frame scripts run in the top document only', async () => {
  const scripts = assembled({
    invokeKey: key,
    plugins: ['drag_region', 'path', 'link_click'],
    globalScripts: ['window.__CASEMENT__ = {}\n'],
    everyFrame: true
  })
  const inFrame = (isTop) => {
    const page = createPage({ scripts: [] })
    page.run(isTop ? 'globalThis.top = globalThis' : 'globalThis.top = {}')
    scripts.forEach((script, i) => page.run(script.source, `script ${i}`))
    return page
  }
  const frame = inFrame(false)
  assert.equal(frame.run('typeof window.__CASEMENT_BRIDGE__'), 'undefined')
  assert.equal(frame.run('typeof window.__CASEMENT__'), 'undefined')

  const top = inFrame(true)
  assert.equal(top.run('typeof window.__CASEMENT__'), 'object')
  top.shell.handler = () => ({ response: 'ok', kind: 'json', body: 'Hello, Ada!' })
  assert.deepEqual(plain(await outcome(top.invoke('greet', { name: 'Ada' }))), {
    state: 'fulfilled',
    value: 'Hello, Ada!'
  })
})
