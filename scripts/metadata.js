// The labels of the window and the web view this document lives in.
;(function () {
  'use strict'

  Object.defineProperty(window.__CASEMENT_BRIDGE__, 'metadata', {
    value: Object.freeze(__CASEMENT_METADATA__)
  })
})()
