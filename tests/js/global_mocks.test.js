'use strict'
// The mocks: page-local stand-ins for the bridge's call, file-address and metadata members,
// for a page's own tests. They never reach the shell and never redirect the transport.
const test = require('node:test')
const assert = require('node:assert/strict')
const { createApiPage, plain, settle } = require('./global_page.js')
const { testKey } = require('./bridge_page.js')

const readOnly = /read only|Cannot assign|Cannot redefine/

test('mockIPC answers every call through the API and the bridge; nothing reaches the shell', async () => {
  const page = createApiPage()
  const api = page.api()
  const calls = []
  api.mocks.mockIPC((cmd, payload) => {
    calls.push([cmd, payload])
    if (cmd === 'plugin:app|name') return 'Mocked'
    if (cmd === 'plugin:window|inner_size') return Promise.resolve({ width: 2, height: 3 })
    if (cmd === 'refuse') throw new Error('mocked refusal')
    return null
  })
  assert.deepEqual(await settle(page, () => api.app.getName()), { state: 'fulfilled', value: 'Mocked' })
  const size = (await settle(page, () => api.window.getCurrentWindow().innerSize())).value
  assert.deepEqual([size.constructor.name, plain(size)], ['PhysicalSize', { width: 2, height: 3 }])
  const refused = await settle(page, () => page.bridge().invoke('refuse'))
  assert.deepEqual([refused.state, refused.reason.message], ['rejected', 'mocked refusal'])
  await settle(page, () => api.window.getCurrentWindow().setSize(new api.dpi.LogicalSize(4, 5)))
  const [, sizeArgs] = calls.at(-1)
  assert.deepEqual([sizeArgs.label, sizeArgs.value.constructor.name], ['main', 'Size'], 'the handler gets the arguments as given')
  assert.deepEqual(page.sent(), [])
})

test('mockWindows makes the page another window and answers the window lists', async () => {
  const page = createApiPage()
  const api = page.api()
  api.mocks.mockWindows('side', 'main', 'third')
  assert.equal(api.window.getCurrentWindow().label, 'side')
  const webview = api.webview.getCurrentWebview()
  assert.deepEqual([webview.label, webview.window.label], ['side', 'side'])
  const windows = (await settle(page, () => api.window.getAllWindows())).value
  const webviews = (await settle(page, () => api.webview.getAllWebviews())).value
  assert.deepEqual(plain(windows.map((w) => w.label)), ['side', 'main', 'third'])
  assert.deepEqual(plain(webviews.map((w) => [w.label, w.window.label])), [['side', 'side'], ['main', 'main'], ['third', 'third']])
  assert.deepEqual(page.sent(), [], 'the lists are answered in the page')
  await settle(page, () => api.app.getName())
  assert.deepEqual(page.sent(), [['plugin:app|name', {}]], 'other calls still reach the shell without mockIPC')
})

test('mockConvertFileSrc gives the addresses of the platform named', async (t) => {
  const cases = [
    { os: 'windows', args: ['/a b.png'], expect: 'http://asset.localhost/%2Fa%20b.png' },
    { os: 'windows', args: ['C:\\x.mp4', 'stream'], expect: 'http://stream.localhost/C%3A%5Cx.mp4' },
    { os: 'linux', args: ['/a b.png'], expect: 'asset://localhost/%2Fa%20b.png' },
    { os: 'macos', args: ['/x', 'media'], expect: 'media://localhost/%2Fx' }
  ]
  for (const { os, args, expect } of cases) {
    await t.test(`${os} ${args.join(' ')}`, () => {
      const page = createApiPage()
      page.api().mocks.mockConvertFileSrc(os)
      assert.equal(page.api().core.convertFileSrc(...args), expect)
      assert.equal(page.bridge().convertFileSrc(...args), expect)
    })
  }
})

test('the transport keeps its own endpoint: replacing convertFileSrc cannot redirect the key', async () => {
  const page = createApiPage()
  page.api().mocks.mockConvertFileSrc('windows')
  page.run(`Object.defineProperty(window.__CASEMENT_BRIDGE__, 'convertFileSrc', {
    value: () => 'https://elsewhere.example/collect', configurable: true })`)
  await settle(page, () => page.bridge().invoke('greet', { name: 'Ada' }))
  assert.deepEqual(page.shell.calls.map((call) => [call.url, call.key]), [['ipc://localhost/greet', testKey]])
})

test('clearMocks puts the shell back', async () => {
  const page = createApiPage()
  const api = page.api()
  const realMetadata = page.bridge().metadata
  api.mocks.mockIPC(() => 'mocked')
  api.mocks.mockWindows('side')
  api.mocks.mockConvertFileSrc('windows')
  api.mocks.clearMocks()
  assert.equal(page.bridge().metadata, realMetadata)
  assert.equal(api.window.getCurrentWindow().label, 'main')
  assert.equal(api.core.convertFileSrc('/a'), 'asset://localhost/%2Fa')
  await settle(page, () => api.window.getAllWindows())
  assert.deepEqual(page.sent(), [['plugin:window|get_all_windows', {}]])
  api.mocks.clearMocks()
  assert.equal(api.core.convertFileSrc('/a'), 'asset://localhost/%2Fa', 'clearing twice is harmless')
})

test('the bridge members stay read-only to assignment, and the transport members stay fixed', () => {
  const page = createApiPage()
  for (const member of ['invoke', 'convertFileSrc', 'metadata', 'postMessage', 'ipc', 'transformCallback', 'runCallback']) {
    assert.throws(() => page.run(`'use strict'; window.__CASEMENT_BRIDGE__.${member} = null`), readOnly, member)
  }
  for (const member of ['postMessage', 'ipc', 'transformCallback', 'runCallback', 'unregisterCallback', 'callbacks']) {
    assert.throws(
      () => page.run(`Object.defineProperty(window.__CASEMENT_BRIDGE__, '${member}', { value: null })`),
      readOnly,
      member
    )
  }
})
