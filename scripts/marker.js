// Runs first in every document: marks the page as running inside the shell and makes sure
// the internal bridge object exists before the other bridge scripts add their members.
;(function () {
  'use strict'

  Object.defineProperty(window, '__CASEMENT_SHELL__', { value: true })

  if (!('__CASEMENT_BRIDGE__' in window)) {
    Object.defineProperty(window, '__CASEMENT_BRIDGE__', { value: { plugins: {} } })
  }
})()
