// Opener plugin: a click that would open a link in a new window (target "_blank", or Ctrl or
// Shift held) on an http, https, mailto or tel address goes to the system's default handler
// instead. Every other click is left to the page.
'use strict'

const externalProtocols = ['http:', 'https:', 'mailto:', 'tel:']

function linkOf(event) {
  return event
    .composedPath()
    .find((node) => node instanceof Node && node.nodeName.toUpperCase() === 'A')
}

function parsedUrl(href) {
  try {
    return new URL(href)
  } catch {
    return null
  }
}

window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
    return
  }
  const link = linkOf(event)
  if (!link || !link.href) {
    return
  }
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
    return
  }
  const url = parsedUrl(link.href)
  if (!url || !externalProtocols.includes(url.protocol)) {
    return
  }
  event.preventDefault()
  window.__CASEMENT_BRIDGE__.invoke('plugin:opener|open_url', { url: url.toString() })
})
