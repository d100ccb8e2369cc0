'use strict'
// The global API object, its channels, events, dpi values and the behaviour its classes add
// on top of the commands they send.
const test = require('node:test')
const assert = require('node:assert/strict')
const { answerFor, bridgeScripts, createApiPage, outcome, plain, refuse, settle } = require('./global_page.js')

const readOnly = /read only|Cannot assign|not extensible|Cannot delete|Cannot redefine/

const namespaces = ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window']

// The listener handler id the page registered for `event` (the last one, if several).
function handlerFor(page, event) {
  const call = page.shell.calls.filter((c) => c.cmd === 'plugin:event|listen' && c.payload.event === event).at(-1)
  assert.ok(call, `nobody listens to ${event}`)
  return call.payload.handler
}

// Sends an event to the page as the shell does.
function deliver(page, event, payload) {
  const id = handlerFor(page, event)
  page.bridge().runCallback(id, { event, id, payload })
}

test('the global object holds twelve frozen namespaces and the locked dialog and opener', () => {
  const page = createApiPage()
  const descriptor = page.run("Object.getOwnPropertyDescriptor(window, '__CASEMENT__')")
  assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [true, true, true], 'plain assignment')
  const api = page.api()
  assert.deepEqual(Object.keys(api), namespaces)
  for (const name of namespaces) assert.ok(Object.isFrozen(api[name]), `${name} is frozen`)
  for (const name of ['dialog', 'opener']) {
    const locked = page.run(`Object.getOwnPropertyDescriptor(window.__CASEMENT__, '${name}')`)
    assert.deepEqual([locked.writable, locked.enumerable, locked.configurable], [false, false, false], name)
    assert.ok(Object.isFrozen(locked.value))
    assert.throws(() => page.run(`'use strict'; window.__CASEMENT__.${name} = {}`), readOnly)
    assert.throws(() => page.run(`'use strict'; delete window.__CASEMENT__.${name}`), readOnly)
    assert.throws(() => page.run(`'use strict'; window.__CASEMENT__.${name}.extra = 1`), readOnly)
  }
  assert.throws(() => page.run("'use strict'; window.__CASEMENT__.app.getName = null"), readOnly)
})

test('the dialog and opener scripts do nothing without the global object', async (t) => {
  for (const before of ['', 'window.__CASEMENT__ = null']) {
    await t.test(before || 'missing', () => {
      const page = createApiPage({ scripts: bridgeScripts })
      if (before) page.run(before)
      page.load('global/dialog.js')
      page.load('global/opener.js')
      assert.equal(page.run('window.__CASEMENT__ === undefined || window.__CASEMENT__ === null'), true)
      assert.deepEqual(page.sent(), [])
    })
  }
})

test('shell detection reads the marker; sep and delimiter are read without a call', () => {
  const page = createApiPage({ values: { __CASEMENT_PATH_SEP__: '\\', __CASEMENT_PATH_DELIMITER__: ';' } })
  const api = page.api()
  assert.equal(api.core.isCasement(), true)
  assert.deepEqual([api.path.sep(), api.path.delimiter()], ['\\', ';'])
  assert.deepEqual(page.sent(), [])
})

test('a channel delivers in index order and unregisters at its end', async (t) => {
  // Each case: packets as the shell sends them, what reaches onmessage, and after which
  // packet (by position) the channel's callback is gone (null: it stays).
  const cases = [
    { name: '1, then 0, then end at 2', packets: [[1, 'b'], [0, 'a'], [2, 'end']], delivered: ['a', 'b'], goneAfter: 2 },
    { name: 'end first, then 1, then 0', packets: [[2, 'end'], [1, 'b'], [0, 'a']], delivered: ['a', 'b'], goneAfter: 2 },
    { name: 'in order, end at once', packets: [[0, 'a'], [1, 'end']], delivered: ['a'], goneAfter: 1 },
    { name: 'end with nothing sent', packets: [[0, 'end']], delivered: [], goneAfter: 0 },
    { name: 'a gap waits', packets: [[0, 'a'], [2, 'c'], [3, 'end']], delivered: ['a'], goneAfter: null },
    { name: 'a repeated index counts once', packets: [[0, 'a'], [0, 'again'], [1, 'end']], delivered: ['a'], goneAfter: 2 }
  ]
  for (const { name, packets, delivered, goneAfter } of cases) {
    await t.test(name, () => {
      const page = createApiPage()
      const seen = []
      const channel = new (page.api().core.Channel)((message) => seen.push(message))
      const bridge = page.bridge()
      let gone = null
      packets.forEach(([index, message], position) => {
        bridge.runCallback(channel.id, message === 'end' ? { index, end: true } : { index, message })
        if (gone === null && !bridge.callbacks.has(channel.id)) gone = position
      })
      assert.deepEqual(seen, delivered)
      assert.equal(gone, goneAfter)
    })
  }
})

test('a channel handler that throws does not hold back the messages behind it', () => {
  const page = createApiPage()
  const seen = []
  const channel = new (page.api().core.Channel)((message) => {
    seen.push(message)
    if (message === 'a') throw new Error('handler failed')
  })
  const bridge = page.bridge()
  bridge.runCallback(channel.id, { index: 1, message: 'b' })
  bridge.runCallback(channel.id, 'not a packet')
  assert.throws(() => bridge.runCallback(channel.id, { index: 0, message: 'a' }), /handler failed/)
  assert.deepEqual(seen, ['a', 'b'])
})

test('a channel is sent as "__CHANNEL__:" and its id, through the serialise key and JSON', async () => {
  const page = createApiPage()
  const api = page.api()
  const channel = new api.core.Channel()
  const expected = `__CHANNEL__:${channel.id}`
  assert.equal(channel[api.core.SERIALIZE_TO_IPC_FN](), expected)
  assert.equal(api.core.SERIALIZE_TO_IPC_FN, '__CASEMENT_TO_IPC__')
  assert.equal(JSON.stringify({ channel }), JSON.stringify({ channel: expected }))
  await settle(page, () => api.core.invoke('plugin:x|y', { onEvent: channel }))
  assert.deepEqual(page.sent(), [['plugin:x|y', { onEvent: expected }]])
  const seen = []
  channel.onmessage = (message) => seen.push(message)
  page.bridge().runCallback(channel.id, { index: 0, message: 'to the new handler' })
  assert.deepEqual(seen, ['to the new handler'])
})

test('a plugin listener that no command accepts is dropped, and the first refusal is reported', async () => {
  const page = createApiPage({
    handler: (call) => refuse(call.cmd.endsWith('register_listener') ? 'Command plugin:app|register_listener not allowed by ACL' : 'Command not found')(call)
  })
  const before = page.bridge().callbacks.size
  const result = await settle(page, (api) => api.app.onBackButtonPress(() => {}))
  assert.deepEqual(result, { state: 'rejected', reason: 'Command plugin:app|register_listener not allowed by ACL' })
  assert.deepEqual(page.sent().map(([cmd]) => cmd), ['plugin:app|register_listener', 'plugin:app|registerListener'])
  assert.equal(page.bridge().callbacks.size, before, 'the channel is not left behind')
})

test('a plugin listener hears its events and stops hearing them when unregistered', async () => {
  const page = createApiPage()
  const seen = []
  const listener = (await settle(page, (api) => api.app.onBackButtonPress((event) => seen.push(event)))).value
  const channelId = Number(page.shell.calls[0].payload.handler.split(':')[1])
  page.bridge().runCallback(channelId, { index: 0, message: { canGoBack: true } })
  await settle(page, () => listener.unregister())
  page.bridge().runCallback(channelId, { index: 1, message: { canGoBack: false } })
  assert.deepEqual(plain(seen), [{ canGoBack: true }])
  assert.deepEqual(page.sent().at(-1), ['plugin:app|remove_listener', { event: 'back-button', channelId }])
})

test('event targets: none is everybody, a label is anything with that label', async (t) => {
  const cases = [
    { name: 'left out', target: undefined, sent: { kind: 'Any' } },
    { name: 'null', target: null, sent: { kind: 'Any' } },
    { name: 'a label', target: 'side', sent: { kind: 'AnyLabel', label: 'side' } },
    { name: 'an empty label', target: '', sent: { kind: 'AnyLabel', label: '' } },
    { name: 'a full target', target: { kind: 'Webview', label: 'side' }, sent: { kind: 'Webview', label: 'side' } },
    { name: 'the app', target: { kind: 'App' }, sent: { kind: 'App' } }
  ]
  for (const { name, target, sent } of cases) {
    await t.test(name, async () => {
      const page = createApiPage()
      await settle(page, (api) => api.event.listen('saved', () => {}, target === undefined ? undefined : { target }))
      await settle(page, (api) => api.event.emitTo(target, 'saved', 1))
      assert.deepEqual(page.sent().map(([, payload]) => payload.target), [sent, sent])
    })
  }
})

test('listen: events reach the handler until unlisten, which runs once', async () => {
  const page = createApiPage()
  const seen = []
  const unlisten = (await settle(page, (api) => api.event.listen('saved', (event) => seen.push(event.payload)))).value
  const eventId = handlerFor(page, 'saved')
  deliver(page, 'saved', 1)
  await settle(page, () => unlisten())
  page.bridge().runCallback(eventId, { event: 'saved', id: eventId, payload: 2 })
  await settle(page, () => unlisten())
  assert.deepEqual(seen, [1])
  assert.deepEqual(page.sent().slice(1), [['plugin:event|unlisten', { event: 'saved', eventId }]], 'one unlisten only')
  assert.equal(page.bridge().callbacks.has(eventId), false)
})

test('a refused listen rejects with the refusal and leaves no handler behind', async () => {
  const page = createApiPage({ handler: refuse('Command plugin:event|listen not allowed by ACL') })
  const before = page.bridge().callbacks.size
  const result = await settle(page, (api) => api.event.listen('saved', () => {}))
  assert.deepEqual(result, { state: 'rejected', reason: 'Command plugin:event|listen not allowed by ACL' })
  assert.equal(page.bridge().callbacks.size, before)
})

test('once handles the first event only, even one that arrives before listen answers', async (t) => {
  for (const early of [false, true]) {
    await t.test(early ? 'event before the answer' : 'event after the answer', async () => {
      let release = null
      const page = createApiPage({
        handler: (call) =>
          early && call.cmd === 'plugin:event|listen' ? new Promise((resolve) => (release = () => resolve(answerFor(call)))) : answerFor(call)
      })
      const seen = []
      const listening = page.api().event.once('saved', (event) => seen.push(event.payload))
      await outcome(Promise.resolve())
      deliver(page, 'saved', 'first')
      deliver(page, 'saved', 'second')
      if (release) release()
      assert.equal((await outcome(listening)).state, 'fulfilled')
      await outcome(Promise.resolve())
      assert.deepEqual(seen, ['first'])
      assert.deepEqual(page.sent().map(([cmd]) => cmd), ['plugin:event|listen', 'plugin:event|unlisten'])
    })
  }
})

test('dpi values convert by the scale factor and are sent in their tagged forms', async (t) => {
  const page = createApiPage()
  const { dpi } = page.api()
  const cases = [
    ['logical size to physical', () => new dpi.LogicalSize(100, 50).toPhysical(1.5), 'PhysicalSize', { width: 150, height: 75 }],
    ['physical size to logical', () => new dpi.PhysicalSize(150, 75).toLogical(1.5), 'LogicalSize', { width: 100, height: 50 }],
    ['logical position to physical', () => new dpi.LogicalPosition(-10, 4).toPhysical(2), 'PhysicalPosition', { x: -20, y: 8 }],
    ['physical position to logical', () => new dpi.PhysicalPosition(-20, 8).toLogical(2), 'LogicalPosition', { x: -10, y: 4 }],
    ['a physical size stays physical', () => new dpi.PhysicalSize(3, 4).toPhysical(2), 'PhysicalSize', { width: 3, height: 4 }],
    ['Size to physical', () => new dpi.Size(new dpi.LogicalSize(10, 20)).toPhysical(1.25), 'PhysicalSize', { width: 12.5, height: 25 }],
    ['Position to logical', () => new dpi.Position(new dpi.PhysicalPosition(9, 3)).toLogical(3), 'LogicalPosition', { x: 3, y: 1 }],
    ['built from an object', () => new dpi.LogicalSize({ width: 7, height: 8 }), 'LogicalSize', { width: 7, height: 8 }]
  ]
  for (const [name, make, className, fields] of cases) {
    await t.test(name, () => {
      const value = make()
      assert.equal(value.constructor.name, className)
      assert.equal(value.type, className.startsWith('Logical') ? 'Logical' : 'Physical')
      assert.deepEqual(plain(value), fields)
    })
  }
  await t.test('serialised forms', () => {
    assert.equal(JSON.stringify(new dpi.LogicalSize(1, 2)), '{"width":1,"height":2}')
    assert.equal(JSON.stringify(new dpi.PhysicalPosition(3, 4)), '{"x":3,"y":4}')
    assert.equal(JSON.stringify(new dpi.Size(new dpi.LogicalSize(1, 2))), '{"Logical":{"width":1,"height":2}}')
    assert.equal(JSON.stringify(new dpi.Size(new dpi.PhysicalSize(1, 2))), '{"Physical":{"width":1,"height":2}}')
    assert.equal(JSON.stringify(new dpi.Position(new dpi.LogicalPosition(3, 4))), '{"Logical":{"x":3,"y":4}}')
    assert.equal(JSON.stringify(new dpi.Position({ type: 'Physical', x: 3, y: 4 })), '{"Physical":{"x":3,"y":4}}')
    assert.equal(JSON.stringify(new dpi.Size(new dpi.Size(new dpi.PhysicalSize(5, 6)))), '{"Physical":{"width":5,"height":6}}')
    const size = new dpi.Size(new dpi.LogicalSize(1, 2))
    assert.deepEqual(plain(size[page.api().core.SERIALIZE_TO_IPC_FN]()), { Logical: { width: 1, height: 2 } })
    assert.equal(size.size.width, 1)
  })
  await t.test('a value without a unit is refused', () => {
    assert.throws(() => new dpi.Size({ width: 1, height: 2 }), /expected a LogicalSize or a PhysicalSize/)
    assert.throws(() => new dpi.Position(new dpi.LogicalSize(1, 2)), /expected a LogicalPosition or a PhysicalPosition/)
  })
  await t.test('a window command given a plain object with its unit sends it tagged', async () => {
    await settle(page, (api) => api.window.getCurrentWindow().setSize({ type: 'Physical', width: 7, height: 8 }))
    assert.deepEqual(page.sent(), [['plugin:window|set_size', { label: 'main', value: { Physical: { width: 7, height: 8 } } }]])
  })
})

test('window events reach the window listeners as typed payloads', async () => {
  const page = createApiPage()
  const win = page.api().window.getCurrentWindow()
  const seen = []
  await settle(page, () => win.onResized((e) => seen.push(['resized', e.payload.constructor.name, plain(e.payload)])))
  await settle(page, () => win.onMoved((e) => seen.push(['moved', e.payload.constructor.name, plain(e.payload)])))
  await settle(page, () => win.onFocusChanged((e) => seen.push(['focus', e.payload])))
  await settle(page, () => win.onScaleChanged((e) => seen.push(['scale', e.payload.scaleFactor, e.payload.size.constructor.name])))
  await settle(page, () => win.onThemeChanged((e) => seen.push(['theme', e.payload])))
  deliver(page, 'casement://resize', { width: 800, height: 600 })
  deliver(page, 'casement://move', { x: 5, y: 6 })
  deliver(page, 'casement://blur', null)
  deliver(page, 'casement://focus', null)
  deliver(page, 'casement://scale-change', { scaleFactor: 2, size: { width: 1600, height: 1200 } })
  deliver(page, 'casement://theme-changed', 'dark')
  assert.deepEqual(seen, [
    ['resized', 'PhysicalSize', { width: 800, height: 600 }],
    ['moved', 'PhysicalPosition', { x: 5, y: 6 }],
    ['focus', false],
    ['focus', true],
    ['scale', 2, 'PhysicalSize'],
    ['theme', 'dark']
  ])
})

test('file drops reach the handler as enter, over, drop and leave', async () => {
  const page = createApiPage()
  const seen = []
  await settle(page, (api) => api.webview.getCurrentWebview().onDragDropEvent((e) => seen.push(plain(e.payload))))
  deliver(page, 'casement://drag-enter', { paths: ['/tmp/a.txt'], position: { x: 1, y: 2 } })
  deliver(page, 'casement://drag-over', { position: { x: 3, y: 4 } })
  deliver(page, 'casement://drag-drop', { paths: ['/tmp/a.txt'], position: { x: 3, y: 4 } })
  deliver(page, 'casement://drag-leave', null)
  assert.deepEqual(seen, [
    { type: 'enter', paths: ['/tmp/a.txt'], position: { x: 1, y: 2 } },
    { type: 'over', position: { x: 3, y: 4 } },
    { type: 'drop', paths: ['/tmp/a.txt'], position: { x: 3, y: 4 } },
    { type: 'leave' }
  ])
})

test('when one of several listens is refused, the others are stopped again', async () => {
  const page = createApiPage({
    handler: (call) => (call.payload.event === 'casement://blur' ? refuse('no blur')(call) : answerFor(call))
  })
  const before = page.bridge().callbacks.size
  const result = await settle(page, (api) => api.window.getCurrentWindow().onFocusChanged(() => {}))
  assert.deepEqual(result, { state: 'rejected', reason: 'no blur' })
  assert.deepEqual(page.sent().map(([cmd, payload]) => [cmd, payload.event]), [
    ['plugin:event|listen', 'casement://focus'],
    ['plugin:event|listen', 'casement://blur'],
    ['plugin:event|unlisten', 'casement://focus']
  ])
  assert.equal(page.bridge().callbacks.size, before)
})

test('a close request destroys the window after the handler, unless it prevents that', async (t) => {
  const cases = [
    { name: 'handler lets it close', prevent: false, destroyed: true },
    { name: 'handler prevents it', prevent: true, destroyed: false }
  ]
  for (const { name, prevent, destroyed } of cases) {
    await t.test(name, async () => {
      const page = createApiPage()
      const steps = []
      await settle(page, (api) =>
        api.window.getCurrentWindow().onCloseRequested(async (event) => {
          steps.push(['handler', event.event, event.isPreventDefault()])
          await outcome(Promise.resolve())
          if (prevent) event.preventDefault()
          steps.push(['handler done', event.isPreventDefault()])
        })
      )
      deliver(page, 'casement://close-requested', null)
      await outcome(Promise.resolve())
      assert.deepEqual(steps, [['handler', 'casement://close-requested', false], ['handler done', prevent]])
      assert.deepEqual(page.sent().slice(1), destroyed ? [['plugin:window|destroy', { label: 'main' }]] : [])
    })
  }
})

test('creating a window reports created or the error to that window only', async (t) => {
  for (const refused of [false, true]) {
    await t.test(refused ? 'refused' : 'created', async () => {
      const page = createApiPage({ handler: refused ? refuse('Command plugin:window|create not allowed by ACL') : answerFor })
      const { Window } = page.api().window
      const seen = []
      const side = new Window('side', { title: 'Side' })
      const other = new Window('other', { skip: true })
      await side.once('casement://created', (e) => seen.push(['created', e.payload]))
      await side.listen('casement://error', (e) => seen.push(['error', e.payload]))
      await other.listen('casement://created', () => seen.push(['other']))
      await outcome(Promise.resolve())
      assert.deepEqual(seen, [refused ? ['error', 'Command plugin:window|create not allowed by ACL'] : ['created', undefined]])
      assert.deepEqual(page.sent().map(([cmd]) => cmd), ['plugin:window|create'], 'creation events never reach the shell')
    })
  }
})

test('current window and web view come from the metadata', () => {
  const page = createApiPage({
    values: { __CASEMENT_METADATA__: { currentWindow: { label: 'side' }, currentWebview: { label: 'panel' } } }
  })
  const api = page.api()
  assert.equal(api.window.getCurrentWindow().label, 'side')
  const webview = api.webview.getCurrentWebview()
  assert.deepEqual([webview.label, webview.window.label], ['panel', 'side'])
  assert.equal(api.webviewWindow.getCurrentWebviewWindow().label, 'panel')
  assert.deepEqual(page.sent(), [])
})

test('query results become typed values', async () => {
  const page = createApiPage()
  const api = page.api()
  const win = api.window.getCurrentWindow()
  const size = (await settle(page, () => win.innerSize())).value
  const monitor = (await settle(page, () => api.window.currentMonitor())).value
  const windows = (await settle(page, () => api.window.getAllWindows())).value
  const webviews = (await settle(page, () => api.webview.getAllWebviews())).value
  const icon = (await settle(page, () => api.app.defaultWindowIcon())).value
  const rgba = (await settle(page, () => new api.image.Image(41).rgba())).value
  const items = (await settle(page, () => new api.menu.Menu(56, 'bar').items())).value
  assert.equal(size.constructor.name, 'PhysicalSize')
  assert.deepEqual([monitor.position.constructor.name, monitor.workArea.size.constructor.name, monitor.name], ['PhysicalPosition', 'PhysicalSize', 'Virtual-1'])
  assert.deepEqual(windows.map((w) => [w.constructor.name, w.label]), [['Window', 'main'], ['Window', 'side']])
  assert.deepEqual(webviews.map((w) => [w.label, w.window.label]), [['main', 'main']])
  assert.deepEqual([icon.constructor.name, icon.rid], ['Image', 31])
  assert.deepEqual([rgba.constructor.name, [...rgba]], ['Uint8Array', [1, 2, 3, 255]])
  assert.deepEqual(items.map((i) => [i.constructor.name, i.rid, i.id, i.kind]), [['PredefinedMenuItem', 53, 'copy', 'Predefined']])
})

test('menu options: actions become channels, nested items become references or options', async () => {
  const page = createApiPage()
  const api = page.api()
  const clicks = []
  const existing = new api.menu.CheckMenuItem(70, 'wrap')
  await settle(page, () =>
    api.menu.Menu.new({
      id: 'bar',
      items: [existing, { text: 'Quit', action: (id) => clicks.push(['quit', id]) }, { item: 'Separator' }],
      action: (id) => clicks.push(['menu', id])
    })
  )
  const [[cmd, payload]] = page.sent()
  assert.equal(cmd, 'plugin:menu|new')
  const nested = payload.options.items[1]
  assert.deepEqual(payload.options.items[0], [70, 'Check'])
  assert.deepEqual(payload.options.items[2], { item: 'Separator' })
  assert.deepEqual(Object.keys(nested).sort(), ['handler', 'text'])
  assert.equal('action' in payload.options, false)
  const channelOf = (text) => Number(text.split(':')[1])
  page.bridge().runCallback(channelOf(payload.handler), { index: 0, message: 'bar' })
  page.bridge().runCallback(channelOf(nested.handler), { index: 0, message: 'quit-id' })
  assert.deepEqual(clicks, [['menu', 'bar'], ['quit', 'quit-id']])
})

test('a refused menu or tray command leaves none of its channels behind', async (t) => {
  const actions = {
    'Menu.new': (api) => api.menu.Menu.new({ items: [{ text: 'a', action() {} }], action() {} }),
    'Submenu#append': (api) => new api.menu.Submenu(1, 's').append([{ text: 'a', action() {} }]),
    'TrayIcon.new': (api) => api.tray.TrayIcon.new({ action() {} })
  }
  for (const [name, action] of Object.entries(actions)) {
    await t.test(name, async () => {
      const page = createApiPage({ handler: refuse('not allowed') })
      const before = page.bridge().callbacks.size
      assert.equal((await settle(page, action)).state, 'rejected')
      assert.equal(page.bridge().callbacks.size, before)
    })
  }
})

test('tray events carry physical positions', async () => {
  const page = createApiPage()
  const seen = []
  await settle(page, (api) => api.tray.TrayIcon.new({ action: (e) => seen.push(e) }))
  const handler = Number(page.shell.calls[0].payload.handler.split(':')[1])
  page.bridge().runCallback(handler, {
    index: 0,
    message: { type: 'Click', id: 'tray-61', position: { x: 1, y: 2 }, rect: { position: { x: 0, y: 0 }, size: { width: 22, height: 22 } } }
  })
  const [event] = seen
  assert.deepEqual([event.type, event.position.constructor.name, event.rect.size.constructor.name], ['Click', 'PhysicalPosition', 'PhysicalSize'])
})

test('a web-view window takes the web view\'s geometry and the window\'s other methods', async () => {
  const page = createApiPage()
  const win = page.api().webviewWindow.getCurrentWebviewWindow()
  await settle(page, () => win.setSize(new (page.api().dpi.LogicalSize)(1, 2)))
  await settle(page, () => win.setTitle('T'))
  await settle(page, () => win.close())
  assert.deepEqual(page.sent().map(([cmd]) => cmd), ['plugin:webview|set_webview_size', 'plugin:window|set_title', 'plugin:webview|webview_close'])
})
