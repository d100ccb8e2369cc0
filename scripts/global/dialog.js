// Native dialogs for page code: `window.__CASEMENT__.dialog`. Added only when the global
// bridge object exists. Every function is async and ends in "plugin:dialog|message",
// "plugin:dialog|open" or "plugin:dialog|save".
;(function () {
  'use strict'

  const api = window.__CASEMENT__
  if (api === null || typeof api !== 'object') return
  const bridge = window.__CASEMENT_BRIDGE__

  // The buttons as the message command takes them: a button kind by name ("OkCancel", ...)
  // as it is, custom labels tagged by how many buttons there are. Anything else is left out,
  // which gives the dialog its default button.
  function buttonsArgument(buttons) {
    if (typeof buttons === 'string') return buttons
    if (buttons === null || typeof buttons !== 'object') return undefined
    if ('ok' in buttons && 'cancel' in buttons) return { OkCancelCustom: [buttons.ok, buttons.cancel] }
    if ('yes' in buttons && 'no' in buttons && 'cancel' in buttons) {
      return { YesNoCancelCustom: [buttons.yes, buttons.no, buttons.cancel] }
    }
    if ('ok' in buttons) return { OkCustom: buttons.ok }
    return undefined
  }

  // A string in place of the options is the title.
  function optionsOf(options) {
    if (typeof options === 'string') return { title: options }
    return options === null || options === undefined ? {} : options
  }

  function given(value) {
    return value !== null && value !== undefined
  }

  function showMessage(message, options, buttons) {
    return bridge.invoke('plugin:dialog|message', {
      message: String(message),
      title: given(options.title) ? String(options.title) : undefined,
      kind: options.kind,
      buttons: buttonsArgument(buttons)
    })
  }

  // A two-button question; true when the answer is the ok button's label.
  async function question(message, options, labels) {
    const okLabel = given(options.okLabel) ? options.okLabel : labels.ok
    const buttons =
      given(options.okLabel) || given(options.cancelLabel)
        ? { ok: okLabel, cancel: given(options.cancelLabel) ? options.cancelLabel : labels.cancel }
        : labels.kind
    return (await showMessage(message, options, buttons)) === okLabel
  }

  async function ask(message, options) {
    return question(message, optionsOf(options), { ok: 'Yes', cancel: 'No', kind: 'YesNo' })
  }

  async function confirm(message, options) {
    return question(message, optionsOf(options), { ok: 'Ok', cancel: 'Cancel', kind: 'OkCancel' })
  }

  // Answers with the label of the button pressed. An okLabel without buttons becomes the one
  // button, written back into the caller's options.
  async function message(message, options) {
    const opts = optionsOf(options)
    if (!given(opts.buttons) && given(opts.okLabel)) opts.buttons = { ok: opts.okLabel }
    return showMessage(message, opts, opts.buttons)
  }

  // The options are frozen: the dialog is shown with them as they are at the call.
  async function open(options = {}) {
    if (typeof options === 'object') Object.freeze(options)
    return bridge.invoke('plugin:dialog|open', { options })
  }

  async function save(options = {}) {
    if (typeof options === 'object') Object.freeze(options)
    return bridge.invoke('plugin:dialog|save', { options })
  }

  Object.defineProperty(api, 'dialog', { value: Object.freeze({ ask, confirm, message, open, save }) })
})()
