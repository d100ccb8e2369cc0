// Window plugin: pressing the main button on an element marked with
// data-casement-drag-region (any value but "false") moves the window; a double press
// toggles maximised. The call is not awaited: a refusal surfaces as an unhandled rejection.
'use strict'

const attribute = 'data-casement-drag-region'
const commands = {
  1: 'plugin:window|start_dragging',
  2: 'plugin:window|internal_toggle_maximize'
}

function isDragRegion(element) {
  return (
    !!element &&
    typeof element.hasAttribute === 'function' &&
    element.hasAttribute(attribute) &&
    element.getAttribute(attribute) !== 'false'
  )
}

document.addEventListener('mousedown', (event) => {
  const command = commands[event.detail]
  if (event.button !== 0 || !command || !isDragRegion(event.target)) {
    return
  }
  event.preventDefault()
  event.stopImmediatePropagation()
  window.__CASEMENT_BRIDGE__.invoke(command)
})
