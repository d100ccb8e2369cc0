'use strict'
// What every member of the global API sends to the shell: one table of member → commands
// with their argument keys, checked in a fresh page per row, then checked for completeness
// against the API's own members and against the permission manifests' command lists.
const test = require('node:test')
const assert = require('node:assert/strict')
const fs = require('node:fs')
const path = require('node:path')
const { answerFor, createApiPage, refuse, settle } = require('./global_page.js')

// The objects rows act on, made without sending anything.
function fixtures(api) {
  const { menu } = api
  return {
    window: api.window.getCurrentWindow(),
    webview: api.webview.getCurrentWebview(),
    webviewWindow: api.webviewWindow.getCurrentWebviewWindow(),
    image: new api.image.Image(41),
    resource: new api.core.Resource(9),
    listener: new api.core.PluginListener('app', 'back-button', 77),
    tray: new api.tray.TrayIcon(61, 'tray-61'),
    'menu.MenuItem': new menu.MenuItem(51, 'open'),
    'menu.CheckMenuItem': new menu.CheckMenuItem(52, 'wrap'),
    'menu.IconMenuItem': new menu.IconMenuItem(53, 'star'),
    'menu.PredefinedMenuItem': new menu.PredefinedMenuItem(54, 'copy'),
    'menu.Submenu': new menu.Submenu(55, 'more'),
    'menu.Menu': new menu.Menu(56, 'bar')
  }
}

// send(command, argument keys, optional values some of those keys must have)
const send = (cmd, keys, values) => ({ cmd, keys: [...keys].sort(), values })
const row = (member, run, ...sends) => ({ member, run, sends })

const label = ['label']
const labelValue = ['label', 'value']
const listenKeys = ['event', 'target', 'handler']
const windowTarget = { kind: 'Window', label: 'main' }

// Window methods that send {label} and {label, value}.
const windowLabelOnly = [
  ['center', 'center'], ['close', 'close'], ['destroy', 'destroy'], ['hide', 'hide'],
  ['isAlwaysOnTop', 'is_always_on_top'], ['isClosable', 'is_closable'], ['isDecorated', 'is_decorated'],
  ['isEnabled', 'is_enabled'], ['isFocused', 'is_focused'], ['isFullscreen', 'is_fullscreen'],
  ['isMaximizable', 'is_maximizable'], ['isMaximized', 'is_maximized'], ['isMinimizable', 'is_minimizable'],
  ['isMinimized', 'is_minimized'], ['isResizable', 'is_resizable'], ['isVisible', 'is_visible'],
  ['maximize', 'maximize'], ['minimize', 'minimize'], ['scaleFactor', 'scale_factor'], ['setFocus', 'set_focus'],
  ['show', 'show'], ['startDragging', 'start_dragging'], ['theme', 'theme'], ['title', 'title'],
  ['toggleMaximize', 'toggle_maximize'], ['unmaximize', 'unmaximize'], ['unminimize', 'unminimize'],
  ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'], ['innerSize', 'inner_size'],
  ['outerSize', 'outer_size']
]
const windowWithValue = [
  ['setAlwaysOnBottom', 'set_always_on_bottom', true], ['setAlwaysOnTop', 'set_always_on_top', true],
  ['setBadgeCount', 'set_badge_count', 3], ['setBadgeLabel', 'set_badge_label', 'new'],
  ['setClosable', 'set_closable', false], ['setContentProtected', 'set_content_protected', true],
  ['setCursorGrab', 'set_cursor_grab', true], ['setCursorIcon', 'set_cursor_icon', 'crosshair'],
  ['setCursorVisible', 'set_cursor_visible', false], ['setDecorations', 'set_decorations', false],
  ['setEffects', 'set_effects', { effects: ['mica'] }], ['setEnabled', 'set_enabled', false],
  ['setFocusable', 'set_focusable', false], ['setFullscreen', 'set_fullscreen', true],
  ['setIgnoreCursorEvents', 'set_ignore_cursor_events', true], ['setMaximizable', 'set_maximizable', false],
  ['setMinimizable', 'set_minimizable', false], ['setProgressBar', 'set_progress_bar', { status: 'normal', progress: 50 }],
  ['setResizable', 'set_resizable', false], ['setShadow', 'set_shadow', false],
  ['setSimpleFullscreen', 'set_simple_fullscreen', true], ['setSkipTaskbar', 'set_skip_taskbar', true],
  ['setTheme', 'set_theme', 'dark'], ['setTitle', 'set_title', 'Tessfold'],
  ['setTitleBarStyle', 'set_title_bar_style', 'overlay'], ['setVisibleOnAllWorkspaces', 'set_visible_on_all_workspaces', true],
  ['startResizeDragging', 'start_resize_dragging', 'East']
]

const pathDirectories = {
  appCacheDir: 16, appConfigDir: 13, appDataDir: 14, appLocalDataDir: 15, appLogDir: 17, audioDir: 1,
  cacheDir: 2, configDir: 3, dataDir: 4, desktopDir: 18, documentDir: 6, downloadDir: 7, executableDir: 19,
  fontDir: 20, homeDir: 21, localDataDir: 5, pictureDir: 8, publicDir: 9, resourceDir: 11, runtimeDir: 22,
  tempDir: 12, templateDir: 23, videoDir: 10
}

const menuItemClasses = ['MenuItem', 'CheckMenuItem', 'IconMenuItem', 'PredefinedMenuItem', 'Submenu', 'Menu']
const menuKinds = { MenuItem: 'MenuItem', CheckMenuItem: 'Check', IconMenuItem: 'Icon', PredefinedMenuItem: 'Predefined', Submenu: 'Submenu', Menu: 'Menu' }
const menuMethodGroups = {
  text: ['MenuItem', 'CheckMenuItem', 'IconMenuItem', 'PredefinedMenuItem', 'Submenu'],
  enabled: ['MenuItem', 'CheckMenuItem', 'IconMenuItem', 'Submenu'],
  accelerator: ['MenuItem', 'CheckMenuItem', 'IconMenuItem'],
  checked: ['CheckMenuItem'],
  icon: ['IconMenuItem', 'Submenu'],
  container: ['Submenu', 'Menu']
}
const menuMethods = {
  text: [
    ['text', (o) => o.text(), 'text', []],
    ['setText', (o) => o.setText('Open…'), 'set_text', ['text']]
  ],
  enabled: [
    ['isEnabled', (o) => o.isEnabled(), 'is_enabled', []],
    ['setEnabled', (o) => o.setEnabled(false), 'set_enabled', ['enabled']]
  ],
  accelerator: [['setAccelerator', (o) => o.setAccelerator('Ctrl+O'), 'set_accelerator', ['accelerator']]],
  checked: [
    ['isChecked', (o) => o.isChecked(), 'is_checked', []],
    ['setChecked', (o) => o.setChecked(true), 'set_checked', ['checked']]
  ],
  icon: [['setIcon', (o) => o.setIcon('/icons/star.png'), 'set_icon', ['icon']]],
  container: [
    ['append', (o, f) => o.append(f['menu.MenuItem']), 'append', ['items']],
    ['prepend', (o, f) => o.prepend([f['menu.MenuItem']]), 'prepend', ['items']],
    ['insert', (o, f) => o.insert([f['menu.MenuItem']], 1), 'insert', ['items', 'position']],
    ['remove', (o, f) => o.remove(f['menu.MenuItem']), 'remove', ['item']],
    ['removeAt', (o) => o.removeAt(0), 'remove_at', ['position']],
    ['items', (o) => o.items(), 'items', []],
    ['get', (o) => o.get('copy'), 'get', ['id']],
    ['popup', (o, f, api) => o.popup(new api.dpi.LogicalPosition(5, 6), 'main'), 'popup', ['at', 'window']]
  ]
}

// Listening on a window, a web view or a web-view window names it as the target.
const labelledClasses = [
  ['window.Window', 'window', 'Window'],
  ['webview.Webview', 'webview', 'Webview'],
  ['webviewWindow.WebviewWindow', 'webviewWindow', 'WebviewWindow']
]

const table = [
  // core
  row('core.invoke', (api) => api.core.invoke('greet', { name: 'Ada' }), send('greet', ['name'], { name: 'Ada' })),
  row('core.checkPermissions', (api) => api.core.checkPermissions('camera'), send('plugin:camera|check_permissions', [])),
  row('core.requestPermissions', (api) => api.core.requestPermissions('camera'), send('plugin:camera|request_permissions', [])),
  row('core.addPluginListener', (api) => api.core.addPluginListener('app', 'back-button', () => {}),
    send('plugin:app|register_listener', ['event', 'handler'], { event: 'back-button' })),
  {
    ...row('core.addPluginListener', (api) => api.core.addPluginListener('camera', 'frame', () => {}),
      send('plugin:camera|register_listener', ['event', 'handler']),
      send('plugin:camera|registerListener', ['event', 'handler'], { event: 'frame' })),
    shell: (call) => (call.cmd.endsWith('|register_listener') ? refuse('Command not found')(call) : answerFor(call)),
    note: 'falls back to the camel-case command'
  },
  row('core.PluginListener#unregister', (api, o) => o.listener.unregister(),
    send('plugin:app|remove_listener', ['event', 'channelId'], { event: 'back-button', channelId: 77 })),
  row('core.Resource#close', (api, o) => o.resource.close(), send('plugin:resources|close', ['rid'], { rid: 9 })),

  // app
  row('app.defaultWindowIcon', (api) => api.app.defaultWindowIcon(), send('plugin:app|default_window_icon', [])),
  row('app.fetchDataStoreIdentifiers', (api) => api.app.fetchDataStoreIdentifiers(), send('plugin:app|fetch_data_store_identifiers', [])),
  row('app.getBundleType', (api) => api.app.getBundleType(), send('plugin:app|bundle_type', [])),
  row('app.getCasementVersion', (api) => api.app.getCasementVersion(), send('plugin:app|casement_version', [])),
  row('app.getIdentifier', (api) => api.app.getIdentifier(), send('plugin:app|identifier', [])),
  row('app.getName', (api) => api.app.getName(), send('plugin:app|name', [])),
  row('app.getVersion', (api) => api.app.getVersion(), send('plugin:app|version', [])),
  row('app.hide', (api) => api.app.hide(), send('plugin:app|app_hide', [])),
  row('app.show', (api) => api.app.show(), send('plugin:app|app_show', [])),
  row('app.onBackButtonPress', (api) => api.app.onBackButtonPress(() => {}),
    send('plugin:app|register_listener', ['event', 'handler'], { event: 'back-button' })),
  row('app.removeDataStore', (api) => api.app.removeDataStore('5f1c'), send('plugin:app|remove_data_store', ['uuid'], { uuid: '5f1c' })),
  row('app.setDockVisibility', (api) => api.app.setDockVisibility(false), send('plugin:app|set_dock_visibility', ['visible'], { visible: false })),
  row('app.setTheme', (api) => api.app.setTheme('dark'), send('plugin:app|set_app_theme', ['theme'], { theme: 'dark' })),

  // event
  row('event.listen', async (api) => (await api.event.listen('saved', () => {}))(),
    send('plugin:event|listen', listenKeys, { event: 'saved', target: { kind: 'Any' } }),
    send('plugin:event|unlisten', ['event', 'eventId'], { event: 'saved' })),
  row('event.once', (api) => api.event.once('saved', () => {}, { target: 'side' }),
    send('plugin:event|listen', listenKeys, { target: { kind: 'AnyLabel', label: 'side' } })),
  row('event.emit', (api) => api.event.emit('saved', { id: 1 }), send('plugin:event|emit', ['event', 'payload'], { payload: { id: 1 } })),
  row('event.emitTo', (api) => api.event.emitTo('side', 'saved', 2),
    send('plugin:event|emit_to', ['target', 'event', 'payload'], { target: { kind: 'AnyLabel', label: 'side' } })),

  // image
  row('image.Image.new', (api) => api.image.Image.new(new Uint8Array([1, 2, 3, 4]), 1, 1),
    send('plugin:image|new', ['rgba', 'width', 'height'], { rgba: [1, 2, 3, 4] })),
  row('image.Image.fromBytes', (api) => api.image.Image.fromBytes([137, 80, 78, 71]), send('plugin:image|from_bytes', ['bytes'])),
  row('image.Image.fromPath', (api) => api.image.Image.fromPath('/icons/a.png'), send('plugin:image|from_path', ['path'])),
  row('image.Image#rgba', (api, o) => o.image.rgba(), send('plugin:image|rgba', ['rid'], { rid: 41 })),
  row('image.Image#size', (api, o) => o.image.size(), send('plugin:image|size', ['rid'], { rid: 41 })),

  // menu
  ...menuItemClasses.map((name) =>
    row(`menu.${name}.new`, (api) => api.menu[name].new({ text: 'Open', action: () => {} }),
      send('plugin:menu|new', ['kind', 'options', 'handler'], { kind: menuKinds[name] }))),
  row('menu.Menu.default', (api) => api.menu.Menu.default(), send('plugin:menu|create_default', [])),
  ...Object.entries(menuMethodGroups).flatMap(([group, classes]) =>
    classes.flatMap((name) =>
      menuMethods[group].map(([method, run, command, keys]) =>
        row(`menu.${name}#${method}`, (api, o) => run(o[`menu.${name}`], o, api),
          send(`plugin:menu|${command}`, ['rid', 'kind', ...keys], { kind: menuKinds[name] }))))),
  row('menu.Menu#setAsAppMenu', (api, o) => o['menu.Menu'].setAsAppMenu(), send('plugin:menu|set_as_app_menu', ['rid', 'kind'])),
  row('menu.Menu#setAsWindowMenu', (api, o) => o['menu.Menu'].setAsWindowMenu(o.window),
    send('plugin:menu|set_as_window_menu', ['rid', 'kind', 'window'], { window: 'main' })),
  row('menu.Submenu#setAsWindowsMenuForNSApp', (api, o) => o['menu.Submenu'].setAsWindowsMenuForNSApp(),
    send('plugin:menu|set_as_windows_menu_for_nsapp', ['rid', 'kind'])),
  row('menu.Submenu#setAsHelpMenuForNSApp', (api, o) => o['menu.Submenu'].setAsHelpMenuForNSApp(),
    send('plugin:menu|set_as_help_menu_for_nsapp', ['rid', 'kind'])),

  // path
  ...Object.entries(pathDirectories).map(([name, directory]) =>
    row(`path.${name}`, (api) => api.path[name](), send('plugin:path|resolve_directory', ['directory'], { directory }))),
  row('path.resolveResource', (api) => api.path.resolveResource('data/a.json'),
    send('plugin:path|resolve_directory', ['directory', 'path'], { directory: 11, path: 'data/a.json' })),
  row('path.basename', (api) => api.path.basename('/a/b.txt', '.txt'), send('plugin:path|basename', ['path', 'ext'])),
  row('path.dirname', (api) => api.path.dirname('/a/b.txt'), send('plugin:path|dirname', ['path'])),
  row('path.extname', (api) => api.path.extname('/a/b.txt'), send('plugin:path|extname', ['path'])),
  row('path.isAbsolute', (api) => api.path.isAbsolute('a'), send('plugin:path|is_absolute', ['path'])),
  row('path.join', (api) => api.path.join('/a', 'b'), send('plugin:path|join', ['paths'], { paths: ['/a', 'b'] })),
  row('path.normalize', (api) => api.path.normalize('/a/../b'), send('plugin:path|normalize', ['path'])),
  row('path.resolve', (api) => api.path.resolve('a', '..', 'b'), send('plugin:path|resolve', ['paths'], { paths: ['a', '..', 'b'] })),

  // tray
  row('tray.TrayIcon.new', (api) => api.tray.TrayIcon.new({ id: 'tray', tooltip: 'Tessfold', action: () => {} }),
    send('plugin:tray|new', ['options', 'handler'], { options: { id: 'tray', tooltip: 'Tessfold' } })),
  row('tray.TrayIcon.getById', (api) => api.tray.TrayIcon.getById('tray-61'), send('plugin:tray|get_by_id', ['id'])),
  row('tray.TrayIcon.removeById', (api) => api.tray.TrayIcon.removeById('tray-61'), send('plugin:tray|remove_by_id', ['id'])),
  row('tray.TrayIcon#setIcon', (api, o) => o.tray.setIcon(o.image), send('plugin:tray|set_icon', ['rid', 'icon'], { icon: 41 })),
  row('tray.TrayIcon#setMenu', (api, o) => o.tray.setMenu(o['menu.Menu']), send('plugin:tray|set_menu', ['rid', 'menu'], { menu: [56, 'Menu'] })),
  row('tray.TrayIcon#setTooltip', (api, o) => o.tray.setTooltip('hi'), send('plugin:tray|set_tooltip', ['rid', 'tooltip'])),
  row('tray.TrayIcon#setTitle', (api, o) => o.tray.setTitle('hi'), send('plugin:tray|set_title', ['rid', 'title'])),
  row('tray.TrayIcon#setVisible', (api, o) => o.tray.setVisible(false), send('plugin:tray|set_visible', ['rid', 'visible'])),
  row('tray.TrayIcon#setTempDirPath', (api, o) => o.tray.setTempDirPath('/tmp/t'), send('plugin:tray|set_temp_dir_path', ['rid', 'path'])),
  row('tray.TrayIcon#setIconAsTemplate', (api, o) => o.tray.setIconAsTemplate(true),
    send('plugin:tray|set_icon_as_template', ['rid', 'asTemplate'])),
  row('tray.TrayIcon#setShowMenuOnLeftClick', (api, o) => o.tray.setShowMenuOnLeftClick(false),
    send('plugin:tray|set_show_menu_on_left_click', ['rid', 'onLeft'])),
  row('tray.TrayIcon#setMenuOnLeftClick', (api, o) => o.tray.setMenuOnLeftClick(false),
    send('plugin:tray|set_show_menu_on_left_click', ['rid', 'onLeft'], { onLeft: false })),

  // webview
  row('webview.Webview', (api, o) => new api.webview.Webview(o.window, 'panel', { url: '/panel' }),
    send('plugin:webview|create_webview', ['windowLabel', 'options'], { windowLabel: 'main', options: { url: '/panel', label: 'panel' } })),
  row('webview.getAllWebviews', (api) => api.webview.getAllWebviews(), send('plugin:webview|get_all_webviews', [])),
  row('webview.Webview.getAll', (api) => api.webview.Webview.getAll(), send('plugin:webview|get_all_webviews', [])),
  row('webview.Webview.getByLabel', (api) => api.webview.Webview.getByLabel('main'), send('plugin:webview|get_all_webviews', [])),
  row('webview.Webview#position', (api, o) => o.webview.position(), send('plugin:webview|webview_position', label)),
  row('webview.Webview#size', (api, o) => o.webview.size(), send('plugin:webview|webview_size', label)),
  row('webview.Webview#close', (api, o) => o.webview.close(), send('plugin:webview|webview_close', label)),
  row('webview.Webview#setSize', (api, o) => o.webview.setSize(new api.dpi.PhysicalSize(3, 4)),
    send('plugin:webview|set_webview_size', labelValue, { value: { Physical: { width: 3, height: 4 } } })),
  row('webview.Webview#setPosition', (api, o) => o.webview.setPosition(new api.dpi.LogicalPosition(1, 2)),
    send('plugin:webview|set_webview_position', labelValue, { value: { Logical: { x: 1, y: 2 } } })),
  row('webview.Webview#setFocus', (api, o) => o.webview.setFocus(), send('plugin:webview|set_webview_focus', label)),
  row('webview.Webview#setAutoResize', (api, o) => o.webview.setAutoResize(true), send('plugin:webview|set_webview_auto_resize', labelValue)),
  row('webview.Webview#hide', (api, o) => o.webview.hide(), send('plugin:webview|webview_hide', label)),
  row('webview.Webview#show', (api, o) => o.webview.show(), send('plugin:webview|webview_show', label)),
  row('webview.Webview#setZoom', (api, o) => o.webview.setZoom(1.5), send('plugin:webview|set_webview_zoom', labelValue, { value: 1.5 })),
  row('webview.Webview#reparent', (api, o) => o.webview.reparent(new api.window.Window('side', { skip: true })),
    send('plugin:webview|reparent', ['label', 'window'], { window: 'side' })),
  row('webview.Webview#clearAllBrowsingData', (api, o) => o.webview.clearAllBrowsingData(), send('plugin:webview|clear_all_browsing_data', label)),
  row('webview.Webview#setBackgroundColor', (api, o) => o.webview.setBackgroundColor('#102030'),
    send('plugin:webview|set_webview_background_color', ['color'], { color: '#102030' })),

  // webviewWindow
  row('webviewWindow.WebviewWindow', (api) => new api.webviewWindow.WebviewWindow('side', { url: '/side', parent: 'main' }),
    send('plugin:webview|create_webview_window', ['options'], { options: { url: '/side', parent: 'main', label: 'side' } })),
  row('webviewWindow.getAllWebviewWindows', (api) => api.webviewWindow.getAllWebviewWindows(), send('plugin:webview|get_all_webviews', [])),
  row('webviewWindow.WebviewWindow.getAll', (api) => api.webviewWindow.WebviewWindow.getAll(), send('plugin:webview|get_all_webviews', [])),
  row('webviewWindow.WebviewWindow.getByLabel', (api) => api.webviewWindow.WebviewWindow.getByLabel('main'),
    send('plugin:webview|get_all_webviews', [])),
  row('webviewWindow.WebviewWindow#setBackgroundColor', (api, o) => o.webviewWindow.setBackgroundColor('#fff'),
    send('plugin:window|set_background_color', ['color']),
    send('plugin:webview|set_webview_background_color', ['color'])),

  // window
  row('window.Window', (api) => new api.window.Window('side', { title: 'Side', parent: api.window.getCurrentWindow() }),
    send('plugin:window|create', ['options'], { options: { title: 'Side', parent: 'main', label: 'side' } })),
  row('window.getAllWindows', (api) => api.window.getAllWindows(), send('plugin:window|get_all_windows', [])),
  row('window.Window.getAll', (api) => api.window.Window.getAll(), send('plugin:window|get_all_windows', [])),
  row('window.Window.getByLabel', (api) => api.window.Window.getByLabel('side'), send('plugin:window|get_all_windows', [])),
  row('window.Window.getFocusedWindow', (api) => api.window.Window.getFocusedWindow(),
    send('plugin:window|get_all_windows', []), send('plugin:window|is_focused', label, { label: 'main' })),
  row('window.availableMonitors', (api) => api.window.availableMonitors(), send('plugin:window|available_monitors', [])),
  row('window.currentMonitor', (api) => api.window.currentMonitor(), send('plugin:window|current_monitor', [])),
  row('window.primaryMonitor', (api) => api.window.primaryMonitor(), send('plugin:window|primary_monitor', [])),
  row('window.monitorFromPoint', (api) => api.window.monitorFromPoint(10, 20), send('plugin:window|monitor_from_point', ['x', 'y'])),
  row('window.cursorPosition', (api) => api.window.cursorPosition(), send('plugin:window|cursor_position', [])),
  ...windowLabelOnly.map(([method, command]) =>
    row(`window.Window#${method}`, (api, o) => o.window[method](), send(`plugin:window|${command}`, label, { label: 'main' }))),
  ...windowWithValue.map(([method, command, value]) =>
    row(`window.Window#${method}`, (api, o) => o.window[method](value), send(`plugin:window|${command}`, labelValue, { value }))),
  row('window.Window#setSize', (api, o) => o.window.setSize(new api.dpi.LogicalSize(900, 600)),
    send('plugin:window|set_size', labelValue, { value: { Logical: { width: 900, height: 600 } } })),
  row('window.Window#setMinSize', (api, o) => o.window.setMinSize(new api.dpi.PhysicalSize(900, 600)),
    send('plugin:window|set_min_size', labelValue, { value: { Physical: { width: 900, height: 600 } } })),
  row('window.Window#setMaxSize', (api, o) => o.window.setMaxSize(null), send('plugin:window|set_max_size', labelValue, { value: null })),
  row('window.Window#setSizeConstraints', (api, o) => o.window.setSizeConstraints({ minWidth: 900 }),
    send('plugin:window|set_size_constraints', labelValue,
      { value: { minWidth: { Logical: 900 }, minHeight: null, maxWidth: null, maxHeight: null } })),
  row('window.Window#setPosition', (api, o) => o.window.setPosition(new api.dpi.PhysicalPosition(5, 6)),
    send('plugin:window|set_position', labelValue, { value: { Physical: { x: 5, y: 6 } } })),
  row('window.Window#setCursorPosition', (api, o) => o.window.setCursorPosition(new api.dpi.LogicalPosition(5, 6)),
    send('plugin:window|set_cursor_position', labelValue, { value: { Logical: { x: 5, y: 6 } } })),
  row('window.Window#setIcon', (api, o) => o.window.setIcon(o.image), send('plugin:window|set_icon', labelValue, { value: 41 })),
  row('window.Window#setOverlayIcon', (api, o) => o.window.setOverlayIcon('/icons/badge.png'), send('plugin:window|set_overlay_icon', labelValue)),
  row('window.Window#clearEffects', (api, o) => o.window.clearEffects(), send('plugin:window|set_effects', labelValue, { value: null })),
  row('window.Window#requestUserAttention', (api, o) => o.window.requestUserAttention(api.window.UserAttentionType.Critical),
    send('plugin:window|request_user_attention', labelValue, { value: { type: 'Critical' } })),
  row('window.Window#setBackgroundColor', (api, o) => o.window.setBackgroundColor([1, 2, 3, 255]),
    send('plugin:window|set_background_color', ['color'])),
  ...['onResized', 'onMoved', 'onCloseRequested', 'onScaleChanged', 'onThemeChanged'].map((method) =>
    row(`window.Window#${method}`, (api, o) => o.window[method](() => {}), send('plugin:event|listen', listenKeys, { target: windowTarget }))),
  row('window.Window#onFocusChanged', (api, o) => o.window.onFocusChanged(() => {}),
    send('plugin:event|listen', listenKeys, { event: 'casement://focus', target: windowTarget }),
    send('plugin:event|listen', listenKeys, { event: 'casement://blur', target: windowTarget })),

  // what windows, web views and web-view windows share
  ...labelledClasses.flatMap(([member, fixture, kind]) => [
    row(`${member}#listen`, (api, o) => o[fixture].listen('saved', () => {}),
      send('plugin:event|listen', listenKeys, { target: { kind, label: 'main' } })),
    row(`${member}#once`, (api, o) => o[fixture].once('saved', () => {}),
      send('plugin:event|listen', listenKeys, { target: { kind, label: 'main' } })),
    row(`${member}#emit`, (api, o) => o[fixture].emit('saved', 1), send('plugin:event|emit', ['event', 'payload'])),
    row(`${member}#emitTo`, (api, o) => o[fixture].emitTo({ kind: 'Window', label: 'side' }, 'saved', 1),
      send('plugin:event|emit_to', ['target', 'event', 'payload'], { target: { kind: 'Window', label: 'side' } })),
    row(`${member}#onDragDropEvent`, (api, o) => o[fixture].onDragDropEvent(() => {}),
      ...['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'].map((name) =>
        send('plugin:event|listen', listenKeys, { event: `casement://${name}`, target: { kind, label: 'main' } })))
  ]),

  // dialog and opener
  row('dialog.ask', (api) => api.dialog.ask('Sure?', { title: 'Tessfold', kind: 'warning', okLabel: 'Go' }),
    send('plugin:dialog|message', ['message', 'title', 'kind', 'buttons'])),
  row('dialog.confirm', (api) => api.dialog.confirm('Sure?', { title: 'Tessfold', kind: 'info' }),
    send('plugin:dialog|message', ['message', 'title', 'kind', 'buttons'], { buttons: 'OkCancel' })),
  row('dialog.message', (api) => api.dialog.message('Done', { title: 'Tessfold', kind: 'info', buttons: 'Ok' }),
    send('plugin:dialog|message', ['message', 'title', 'kind', 'buttons'])),
  row('dialog.open', (api) => api.dialog.open({ multiple: true }), send('plugin:dialog|open', ['options'], { options: { multiple: true } })),
  row('dialog.save', (api) => api.dialog.save({ defaultPath: 'a.txt' }), send('plugin:dialog|save', ['options'])),
  row('opener.openPath', (api) => api.opener.openPath('/tmp/a.txt', 'gedit'), send('plugin:opener|open_path', ['path', 'with'])),
  row('opener.openUrl', (api) => api.opener.openUrl('https://example.com/', 'firefox'), send('plugin:opener|open_url', ['url', 'with'])),
  row('opener.revealItemInDir', (api) => api.opener.revealItemInDir(['/tmp/a', '/tmp/b']),
    send('plugin:opener|reveal_item_in_dir', ['paths'], { paths: ['/tmp/a', '/tmp/b'] }))
]

// Members that inherit behaviour the table already states: every resource closes itself,
// a web-view window uses the web view's methods and, where it has none, the window's.
function inheritedRows(api) {
  const rows = []
  const resources = [['image.Image', 'image'], ['tray.TrayIcon', 'tray'], ...menuItemClasses.map((name) => [`menu.${name}`, `menu.${name}`])]
  for (const [member, fixture] of resources) {
    rows.push(row(`${member}#close`, (api, o) => o[fixture].close(), send('plugin:resources|close', ['rid'])))
  }
  const { Window } = api.window
  const { Webview } = api.webview
  const { WebviewWindow } = api.webviewWindow
  for (const source of table) {
    const [, owner, method] = /^(window\.Window|webview\.Webview)#(\w+)$/.exec(source.member) || []
    const Owner = owner === 'window.Window' ? Window : Webview
    if (!method || WebviewWindow.prototype[method] !== Owner.prototype[method]) continue
    const fromOwner = Object.hasOwn(Owner.prototype, method)
    if (!fromOwner) continue // shared with every labelled class: stated for each above
    // Listening as a web-view window names itself as one.
    const sends = source.sends.map((s) =>
      s.values && s.values.target === windowTarget ? { ...s, values: { ...s.values, target: { kind: 'WebviewWindow', label: 'main' } } } : s
    )
    rows.push(row(`webviewWindow.WebviewWindow#${method}`, (api, o) => source.run(api, { ...o, window: o.webviewWindow, webview: o.webviewWindow }), ...sends))
  }
  return rows
}

// Members that send nothing, with the reason.
const sendsNothing = {
  'core.Channel': 'registers a callback in the page',
  'core.PluginListener': 'holds what unregister needs',
  'core.Resource': 'holds a resource id',
  'core.convertFileSrc': 'builds an address',
  'core.isCasement': 'reads the shell marker',
  'core.transformCallback': 'registers a callback in the page',
  'image.Image': 'holds a resource id',
  'image.transformImage': 'converts an argument',
  'menu.itemFromKind': 'wraps a description the shell gave',
  'path.sep': 'read from the page',
  'path.delimiter': 'read from the page',
  'tray.TrayIcon': 'holds a resource id',
  'webview.getCurrentWebview': 'read from the metadata',
  'webview.Webview.getCurrent': 'read from the metadata',
  'webviewWindow.getCurrentWebviewWindow': 'read from the metadata',
  'webviewWindow.WebviewWindow.getCurrent': 'read from the metadata',
  'window.getCurrentWindow': 'read from the metadata',
  'window.Window.getCurrent': 'read from the metadata'
}
// Whole groups that are values and conversions only.
const valueOnly = [/^dpi\./, /^mocks\./, /^window\.(Logical|Physical)(Size|Position)\b/, /^window\.CloseRequestedEvent\b/,
  /^core\.Channel#/, /^menu\.\w+$/]

function isClass(value) {
  return typeof value === 'function' && /^class\b/.test(Function.prototype.toString.call(value))
}

// Every function the API offers: namespace functions, classes (constructing one), their
// static methods and their instance methods along the prototype chain.
function apiMembers(api) {
  // The page's own built-ins end the walks: the API lives in another realm.
  const functionPrototype = Object.getPrototypeOf(api.core.invoke)
  const objectPrototype = Object.getPrototypeOf(api.app)
  const names = []
  for (const namespace of [...Object.keys(api), 'dialog', 'opener']) {
    for (const [name, value] of Object.entries(api[namespace])) {
      if (typeof value !== 'function') continue
      const member = `${namespace}.${name}`
      names.push(member)
      if (!isClass(value)) continue
      for (let owner = value; owner && owner !== functionPrototype; owner = Object.getPrototypeOf(owner)) {
        for (const key of Object.getOwnPropertyNames(owner)) {
          const descriptor = Object.getOwnPropertyDescriptor(owner, key)
          if (typeof descriptor.value === 'function') names.push(`${member}.${key}`)
        }
      }
      for (let proto = value.prototype; proto && proto !== objectPrototype; proto = Object.getPrototypeOf(proto)) {
        for (const key of Object.getOwnPropertyNames(proto)) {
          const descriptor = Object.getOwnPropertyDescriptor(proto, key)
          if (key !== 'constructor' && typeof descriptor.value === 'function') names.push(`${member}#${key}`)
        }
      }
    }
  }
  return [...new Set(names)]
}

function allRows() {
  return [...table, ...inheritedRows(createApiPage().api())]
}

test('each member sends its commands with their argument keys', async (t) => {
  for (const entry of allRows()) {
    await t.test(entry.member + (entry.note ? ` (${entry.note})` : ''), async () => {
      const page = createApiPage(entry.shell ? { handler: entry.shell } : {})
      const api = page.api()
      const result = await settle(page, () => entry.run(api, fixtures(api)))
      assert.notEqual(result.state, 'rejected', `rejected: ${result.reason}`)
      const sent = page.sent()
      assert.deepEqual(
        sent.map(([cmd, payload]) => ({ cmd, keys: Object.keys(payload).sort() })),
        entry.sends.map(({ cmd, keys }) => ({ cmd, keys }))
      )
      entry.sends.forEach(({ values }, i) => {
        for (const [key, value] of Object.entries(values || {})) {
          assert.deepEqual(sent[i][1][key], value, `${entry.sends[i].cmd}: ${key}`)
        }
      })
    })
  }
})

test('the table covers every member that sends a command', () => {
  const api = createApiPage().api()
  const covered = new Set(allRows().map((entry) => entry.member))
  const uncovered = apiMembers(api).filter(
    (member) => !covered.has(member) && !(member in sendsNothing) && !valueOnly.some((pattern) => pattern.test(member))
  )
  assert.deepEqual(uncovered, [], 'members neither in the table nor known to send nothing')
  const unknown = [...covered].filter((member) => !apiMembers(api).includes(member))
  assert.deepEqual(unknown, [], 'table rows for members the API does not have')
})

test('members said to send nothing really send nothing', async () => {
  const page = createApiPage()
  const api = page.api()
  const o = fixtures(api)
  const channel = new api.core.Channel(() => {})
  const size = new api.dpi.LogicalSize(2, 3)
  const values = [
    channel.toJSON(), api.core.convertFileSrc('/a'), api.core.isCasement(), api.path.sep(), api.path.delimiter(),
    api.menu.itemFromKind([1, 'a', 'Check']), api.image.transformImage(o.image),
    new api.dpi.Size(size).toPhysical(2), new api.dpi.Position(new api.dpi.PhysicalPosition(4, 6)).toLogical(2),
    api.webview.getCurrentWebview(), api.webviewWindow.getCurrentWebviewWindow(), api.window.getCurrentWindow()
  ]
  assert.ok(values.every((value) => value !== undefined))
  assert.deepEqual(page.sent(), [])
})

// The permission manifests list each plugin's commands; every command the API names must be
// one of them, and every listed command must be reachable from the API except those only
// the shell's own page scripts send.
test('the commands sent are the commands the manifests list', async () => {
  const manifestsDir = path.join(__dirname, '..', '..', 'acl', 'manifests')
  const listed = new Set()
  for (const file of fs.readdirSync(manifestsDir)) {
    const manifest = JSON.parse(fs.readFileSync(path.join(manifestsDir, file), 'utf8'))
    const plugin = manifest.key.replace(/^core:/, '')
    for (const command of manifest.commands || []) listed.add(`plugin:${plugin}|${command}`)
  }
  const sent = new Set(allRows().flatMap((entry) => entry.sends.map((s) => s.cmd)))
  const outsideManifests = ['greet', 'plugin:camera|check_permissions', 'plugin:camera|request_permissions',
    'plugin:camera|register_listener', 'plugin:camera|registerListener']
  assert.deepEqual([...sent].filter((cmd) => !listed.has(cmd) && !outsideManifests.includes(cmd)), [])
  // The drag-region script sends the first; nothing in this program's pages sends the others.
  const notInTheApi = ['plugin:window|internal_toggle_maximize', 'plugin:webview|internal_toggle_devtools', 'plugin:webview|print']
  assert.deepEqual([...listed].filter((cmd) => !sent.has(cmd)).sort(), notInTheApi.sort())
})
