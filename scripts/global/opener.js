// Opening addresses and files with the desktop's default handlers, for page code:
// `window.__CASEMENT__.opener`. Added only when the global bridge object exists.
;(function () {
  'use strict'

  const api = window.__CASEMENT__
  if (api === null || typeof api !== 'object') return
  const bridge = window.__CASEMENT_BRIDGE__

  // program: the application to open with; the default handler when left out.
  async function openUrl(url, program) {
    await bridge.invoke('plugin:opener|open_url', { url, with: program })
  }

  async function openPath(path, program) {
    await bridge.invoke('plugin:opener|open_path', { path, with: program })
  }

  // Shows one file or several in the file manager.
  function revealItemInDir(path) {
    return bridge.invoke('plugin:opener|reveal_item_in_dir', { paths: typeof path === 'string' ? [path] : path })
  }

  Object.defineProperty(api, 'opener', { value: Object.freeze({ openPath, openUrl, revealItemInDir }) })
})()
