// Routes every outgoing call by the bridge pattern. With the plain ("brownfield") pattern the
// page talks to the shell directly. This shell has no isolation page, so any other pattern
// cannot deliver a call: it is logged and the call is rejected rather than left hanging.
;(function () {
  'use strict'

  const bridge = window.__CASEMENT_BRIDGE__
  const pattern = bridge.__pattern ? bridge.__pattern.pattern : undefined

  function ipc(message) {
    if (pattern === 'brownfield') {
      return bridge.postMessage(message)
    }
    const text = `Casement: the bridge pattern ${JSON.stringify(pattern)} is not supported`
    console.error(text)
    throw new Error(text)
  }

  Object.defineProperty(bridge, 'ipc', { value: ipc })
})()
