'use strict'
// A stand-in page with the bridge scripts and the three global API scripts, in the order the
// shell injects them, and a fake shell that answers each command with a value of the shape
// the native side gives.

const { bundleParts, createPage, outcome, plain } = require('./bridge_page.js')

const bridgeScripts = ['marker.js', 'transport.js', 'metadata.js', ...bundleParts, 'plugins/path.js']
const globalScripts = ['global/core_api.js', 'global/dialog.js', 'global/opener.js']

const monitor = {
  name: 'Virtual-1',
  scaleFactor: 1,
  position: { x: 0, y: 0 },
  size: { width: 1920, height: 1080 },
  workArea: { position: { x: 0, y: 32 }, size: { width: 1920, height: 1048 } }
}

// Answers by command; anything not listed answers null.
const answers = {
  'plugin:event|listen': (payload) => payload.handler,
  'plugin:window|get_all_windows': () => ['main', 'side'],
  'plugin:window|inner_position': () => ({ x: 10, y: 20 }),
  'plugin:window|outer_position': () => ({ x: 8, y: 0 }),
  'plugin:window|inner_size': () => ({ width: 1280, height: 800 }),
  'plugin:window|outer_size': () => ({ width: 1284, height: 830 }),
  'plugin:window|cursor_position': () => ({ x: 3, y: 4 }),
  'plugin:window|current_monitor': () => monitor,
  'plugin:window|primary_monitor': () => monitor,
  'plugin:window|monitor_from_point': () => monitor,
  'plugin:window|available_monitors': () => [monitor],
  'plugin:window|is_focused': () => true,
  'plugin:webview|get_all_webviews': () => [{ label: 'main', windowLabel: 'main' }],
  'plugin:webview|webview_position': () => ({ x: 0, y: 0 }),
  'plugin:webview|webview_size': () => ({ width: 1280, height: 800 }),
  'plugin:app|default_window_icon': () => 31,
  'plugin:image|new': () => 41,
  'plugin:image|from_bytes': () => 42,
  'plugin:image|from_path': () => 43,
  'plugin:image|rgba': () => [1, 2, 3, 255],
  'plugin:image|size': () => ({ width: 1, height: 1 }),
  'plugin:menu|new': () => [51, 'item-51'],
  'plugin:menu|create_default': () => [52, 'default-menu'],
  'plugin:menu|items': () => [[53, 'copy', 'Predefined']],
  'plugin:menu|get': () => [54, 'more', 'Submenu'],
  'plugin:menu|remove_at': () => [55, 'check', 'Check'],
  'plugin:menu|set_as_app_menu': () => [56, 'previous'],
  'plugin:tray|new': () => [61, 'tray-61'],
  'plugin:tray|get_by_id': () => 61
}

function answerFor(call) {
  const answer = answers[call.cmd]
  return { response: 'ok', kind: 'json', body: answer ? answer(call.payload) : null }
}

// A page with the whole API loaded. `handler` (call) => reply replaces the default answers.
function createApiPage({ handler = answerFor, values, scripts = [...bridgeScripts, ...globalScripts] } = {}) {
  const page = createPage({ scripts, handler, values })
  page.api = () => page.run('window.__CASEMENT__')
  // The calls that reached the shell so far, as [command, payload] with plain payloads.
  page.sent = () => page.shell.calls.map((call) => [call.cmd, plain(call.payload)])
  page.forget = () => {
    page.shell.calls.length = 0
  }
  return page
}

// Runs an API call in the page and lets its promise settle.
async function settle(page, action) {
  const result = await outcome(Promise.resolve().then(() => action(page.api())))
  return result
}

function refuse(message) {
  return () => ({ response: 'error', kind: 'json', body: message })
}

module.exports = { answerFor, bridgeScripts, createApiPage, globalScripts, outcome, plain, refuse, settle }
