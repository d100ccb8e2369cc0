'use strict'
const test = require('node:test')
const assert = require('node:assert/strict')
const { anchor, createPage, Element, fakeEvent, Node, plain } = require('./bridge_page.js')

function pageWith(plugin, values) {
  const page = createPage()
  page.load(plugin, values)
  return page
}

const body = new Element('BODY')
const span = new Element('SPAN')

// Each case: the click event's fields, its composed path, and the URL expected to be sent
// to the opener (null: the click is left alone).
const clicks = [
  { name: 'target _blank https link', path: [anchor('https://example.com', '_blank'), body], open: 'https://example.com/' },
  { name: 'target _blank http link', path: [anchor('http://example.com/a?b=1#c', '_blank')], open: 'http://example.com/a?b=1#c' },
  { name: 'mailto link', path: [anchor('mailto:ada@example.com', '_blank')], open: 'mailto:ada@example.com' },
  { name: 'tel link', path: [anchor('tel:+441234567', '_blank')], open: 'tel:+441234567' },
  { name: 'relative link resolved by the page', path: [anchor('/docs', '_blank')], open: 'http://127.0.0.1:8765/docs' },
  { name: 'plain click on a link in the same window', path: [anchor('https://example.com/')], open: null },
  { name: 'target _self', path: [anchor('https://example.com/', '_self')], open: null },
  { name: 'Ctrl-click without target', event: { ctrlKey: true }, path: [anchor('https://example.com/')], open: 'https://example.com/' },
  { name: 'Shift-click without target', event: { shiftKey: true }, path: [anchor('https://example.com/')], open: 'https://example.com/' },
  { name: 'Meta held', event: { metaKey: true }, path: [anchor('https://example.com/', '_blank')], open: null },
  { name: 'Alt held', event: { altKey: true, ctrlKey: true }, path: [anchor('https://example.com/', '_blank')], open: null },
  { name: 'middle button', event: { button: 1 }, path: [anchor('https://example.com/', '_blank')], open: null },
  { name: 'right button', event: { button: 2 }, path: [anchor('https://example.com/', '_blank')], open: null },
  { name: 'already prevented by the page', event: { defaultPrevented: true }, path: [anchor('https://example.com/', '_blank')], open: null },
  { name: 'javascript: link', path: [anchor('javascript:alert(1)', '_blank')], open: null },
  { name: 'file: link', path: [anchor('file:///etc/passwd', '_blank')], open: null },
  { name: 'data: link', path: [anchor('data:text/html,hi', '_blank')], open: null },
  { name: 'ftp: link', event: { ctrlKey: true }, path: [anchor('ftp://example.com/x')], open: null },
  { name: 'empty href', path: [anchor('', '_blank')], open: null },
  { name: 'unparsable href', path: [anchor('http://[', '_blank')], open: null },
  { name: 'click inside a link', path: [span, anchor('https://example.com/in', '_blank'), body], open: 'https://example.com/in' },
  { name: 'nearest link wins', path: [anchor('https://inner.example/', '_blank'), anchor('https://outer.example/', '_blank')], open: 'https://inner.example/' },
  { name: 'lower-case node name', path: [anchor('https://example.com/svg', '_blank', 'a')], open: 'https://example.com/svg' },
  {
    name: 'non-node with an A name is skipped',
    path: [{ nodeName: 'A', href: 'https://fake.example/', target: '_blank' }, anchor('https://real.example/', '_blank')],
    open: 'https://real.example/'
  },
  { name: 'no link on the path', path: [span, body, new Node('#document')], open: null }
]

test('link clicks: which ones go to the opener', async (t) => {
  for (const { name, event: props = {}, path, open } of clicks) {
    await t.test(name, () => {
      const page = pageWith('plugins/link_click.js')
      const event = fakeEvent(props, path)
      const alreadyPrevented = event.defaultPrevented
      page.window.dispatch('click', event)
      const sent = page.shell.calls.map((call) => [call.cmd, plain(call.payload)])
      if (open === null) {
        assert.deepEqual(sent, [])
        assert.equal(event.defaultPrevented, alreadyPrevented, 'the default action is left alone')
      } else {
        assert.deepEqual(sent, [['plugin:opener|open_url', { url: open }]])
        assert.equal(event.defaultPrevented, true)
      }
    })
  }
})

test('link clicks are watched on the window, after the page had its say', () => {
  const page = pageWith('plugins/link_click.js')
  assert.equal(page.window.listeners.get('click').length, 1)
  assert.equal(page.document.listeners.size, 0)
})

const region = (value) => new Element('DIV', value === undefined ? {} : { 'data-casement-drag-region': value })

const presses = [
  { name: 'single press on a region', target: region(''), command: 'plugin:window|start_dragging' },
  { name: 'double press on a region', target: region(''), event: { detail: 2 }, command: 'plugin:window|internal_toggle_maximize' },
  { name: 'region marked "true"', target: region('true'), command: 'plugin:window|start_dragging' },
  { name: 'region marked "deep"', target: region('deep'), event: { detail: 2 }, command: 'plugin:window|internal_toggle_maximize' },
  { name: 'region marked "false"', target: region('false'), command: null },
  { name: 'element without the attribute', target: region(undefined), command: null },
  { name: 'triple press', target: region(''), event: { detail: 3 }, command: null },
  { name: 'press count 0', target: region(''), event: { detail: 0 }, command: null },
  { name: 'secondary button', target: region(''), event: { button: 2 }, command: null },
  { name: 'middle button', target: region(''), event: { button: 1 }, command: null },
  { name: 'target that is not an element', target: new Node('#document'), command: null }
]

test('drag regions: which presses move or maximise the window', async (t) => {
  for (const { name, target, event: props = {}, command } of presses) {
    await t.test(name, () => {
      const page = pageWith('plugins/drag_region.js')
      const event = fakeEvent({ ...props, target }, [target])
      page.document.dispatch('mousedown', event)
      const sent = page.shell.calls.map((call) => call.cmd)
      assert.deepEqual(sent, command === null ? [] : [command])
      assert.equal(event.defaultPrevented, command !== null)
      assert.equal(event.stopped, command !== null)
    })
  }
})

test('path: separator and delimiter as given, read-only', async (t) => {
  for (const [sep, delimiter] of [['/', ':'], ['\\', ';'], ['"', '\n</script>']]) {
    await t.test(JSON.stringify([sep, delimiter]), () => {
      const page = pageWith('plugins/path.js', { __CASEMENT_PATH_SEP__: sep, __CASEMENT_PATH_DELIMITER__: delimiter })
      assert.deepEqual(plain(page.bridge().plugins.path), { sep, delimiter })
      assert.throws(() => page.run("'use strict'; window.__CASEMENT_BRIDGE__.plugins.path.sep = 'x'"), /read only/)
    })
  }
})
