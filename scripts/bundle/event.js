// The page side of the event system. A listener's id is the callback id of its handler, so
// dropping a listener means dropping that callback: events already on their way to the page
// then find nothing to run.
;(function () {
  'use strict'

  const bridge = window.__CASEMENT_BRIDGE__

  Object.defineProperty(window, '__CASEMENT_EVENT_BRIDGE__', {
    value: Object.freeze({
      unregisterListener(_event, eventId) {
        bridge.unregisterCallback(eventId)
      }
    })
  })
})()
