// How this document's bridge reaches the shell, fixed for the life of the document.
;(function () {
  'use strict'

  function deepFreeze(value) {
    if (value !== null && typeof value === 'object') {
      for (const name of Object.getOwnPropertyNames(value)) {
        deepFreeze(value[name])
      }
      Object.freeze(value)
    }
    return value
  }

  Object.defineProperty(window.__CASEMENT_BRIDGE__, '__pattern', {
    value: deepFreeze(__CASEMENT_PATTERN__)
  })
})()
