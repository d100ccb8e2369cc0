// The labels of the window and the web view this document lives in. Read-only, but
// replaceable with Object.defineProperty so the global API's mocks can pretend to be in
// another window.
;(function () {
  'use strict'

  Object.defineProperty(window.__CASEMENT_BRIDGE__, 'metadata', {
    value: Object.freeze(__CASEMENT_METADATA__),
    configurable: true
  })
})()
