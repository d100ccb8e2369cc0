// The calling side of the bridge: the callback registry and `invoke`.
;(function () {
  'use strict'

  const bridge = window.__CASEMENT_BRIDGE__

  // How the engine reaches a custom scheme S. WebKitGTK serves S://localhost/ itself;
  // WebView2 only reaches custom schemes as http(s)://S.localhost/.
  const customSchemeForm = __CASEMENT_CUSTOM_SCHEME_FORM__ // 'scheme' or 'subdomain'
  const webScheme = __CASEMENT_WEB_SCHEME__ // 'http' or 'https', for the 'subdomain' form

  const retryInterval = 50
  const callbacks = new Map()
  const unsent = []
  let retryTimer = null

  // Read-only either way. A replaceable member can still be redefined with
  // Object.defineProperty, which is how the global API's mocks stand in for the shell in a
  // page's own tests; the transport never goes through those members.
  function define(name, value, replaceable = false) {
    Object.defineProperty(bridge, name, { value, configurable: replaceable })
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath)
    return customSchemeForm === 'subdomain'
      ? `${webScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`
  }

  // Ids come from the web crypto source, drawn a pool at a time: one call of the random
  // source per 128 ids instead of one per id.
  const idPool = new Uint32Array(128)
  let nextPooled = idPool.length

  function randomId() {
    if (nextPooled === idPool.length) {
      window.crypto.getRandomValues(idPool)
      nextPooled = 0
    }
    return idPool[nextPooled++]
  }

  function newId() {
    const id = randomId()
    // A collision would hand one call's answer to another.
    return callbacks.has(id) ? newId() : id
  }

  function transformCallback(callback, once = false) {
    const id = newId()
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id)
      }
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `Casement: callback id ${id} was not found; ` +
          'this happens when the page was reloaded while a call was still running.'
      )
    }
  }

  function dispatch(message) {
    try {
      bridge.ipc(message)
    } catch (failure) {
      runCallback(message.error, failure)
    }
  }

  function flushUnsent() {
    if (typeof bridge.ipc !== 'function') {
      return
    }
    clearInterval(retryTimer)
    retryTimer = null
    for (const message of unsent.splice(0)) {
      dispatch(message)
    }
  }

  // Calls made before the router exists wait for it, in the order they were made.
  function send(message) {
    if (unsent.length === 0 && typeof bridge.ipc === 'function') {
      dispatch(message)
      return
    }
    unsent.push(message)
    if (retryTimer === null) {
      retryTimer = setInterval(flushUnsent, retryInterval)
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((data) => {
        unregisterCallback(error)
        resolve(data)
      }, true)
      const error = transformCallback((data) => {
        unregisterCallback(callback)
        reject(data)
      }, true)
      send({ cmd, callback, error, payload, options })
    })
  }

  define('convertFileSrc', convertFileSrc, true)
  define('transformCallback', transformCallback)
  define('unregisterCallback', unregisterCallback)
  define('runCallback', runCallback)
  define('callbacks', callbacks)
  define('invoke', invoke, true)
})()
