'use strict'
// The dialog and opener objects of the global API.
const test = require('node:test')
const assert = require('node:assert/strict')
const { createApiPage, plain, refuse, settle } = require('./global_page.js')

const notAllowed = 'Command plugin:dialog|message not allowed by ACL'

// A page whose shell answers the message command with `reply`.
function dialogPage(reply) {
  return createApiPage({ handler: () => ({ response: 'ok', kind: 'json', body: reply }) })
}

test('message buttons are converted before they are sent', async (t) => {
  const cases = [
    { name: 'none', buttons: undefined, sent: undefined },
    { name: 'a button kind by name', buttons: 'OkCancel', sent: 'OkCancel' },
    { name: 'ok and cancel', buttons: { ok: 'Save', cancel: 'Discard' }, sent: { OkCancelCustom: ['Save', 'Discard'] } },
    { name: 'yes, no and cancel', buttons: { yes: 'Save', no: 'Discard', cancel: 'Back' }, sent: { YesNoCancelCustom: ['Save', 'Discard', 'Back'] } },
    { name: 'ok only', buttons: { ok: 'Fine' }, sent: { OkCustom: 'Fine' } },
    { name: 'yes and no without cancel', buttons: { yes: 'Y', no: 'N' }, sent: undefined },
    { name: 'cancel only', buttons: { cancel: 'C' }, sent: undefined },
    { name: 'an empty object', buttons: {}, sent: undefined },
    { name: 'a number', buttons: 3, sent: undefined },
    { name: 'null', buttons: null, sent: undefined }
  ]
  for (const { name, buttons, sent } of cases) {
    await t.test(name, async () => {
      const page = dialogPage('Save')
      const result = await settle(page, (api) => api.dialog.message('Saved', { title: 'Tessfold', kind: 'info', buttons }))
      assert.deepEqual(result, { state: 'fulfilled', value: 'Save' })
      const [[cmd, payload]] = page.sent()
      assert.equal(cmd, 'plugin:dialog|message')
      assert.deepEqual(payload, { message: 'Saved', title: 'Tessfold', kind: 'info', ...(sent === undefined ? {} : { buttons: sent }) })
    })
  }
})

test('ask and confirm choose their buttons and compare the reply with the ok label', async (t) => {
  const cases = [
    { call: 'ask', options: undefined, reply: 'Yes', buttons: 'YesNo', result: true },
    { call: 'ask', options: undefined, reply: 'No', buttons: 'YesNo', result: false },
    { call: 'ask', options: 'Title', reply: 'Yes', buttons: 'YesNo', result: true, title: 'Title' },
    { call: 'ask', options: { okLabel: 'Go' }, reply: 'Go', buttons: { OkCancelCustom: ['Go', 'No'] }, result: true },
    { call: 'ask', options: { okLabel: 'Go' }, reply: 'Yes', buttons: { OkCancelCustom: ['Go', 'No'] }, result: false },
    { call: 'ask', options: { cancelLabel: 'Stop' }, reply: 'Yes', buttons: { OkCancelCustom: ['Yes', 'Stop'] }, result: true },
    { call: 'confirm', options: undefined, reply: 'Ok', buttons: 'OkCancel', result: true },
    { call: 'confirm', options: { title: 'T', kind: 'warning' }, reply: 'Cancel', buttons: 'OkCancel', result: false, title: 'T' },
    { call: 'confirm', options: { okLabel: 'Do' }, reply: 'Do', buttons: { OkCancelCustom: ['Do', 'Cancel'] }, result: true }
  ]
  for (const { call, options, reply, buttons, result, title } of cases) {
    await t.test(`${call} ${JSON.stringify(options)} answered ${reply}`, async () => {
      const page = dialogPage(reply)
      assert.deepEqual(await settle(page, (api) => api.dialog[call]('Sure?', options)), { state: 'fulfilled', value: result })
      const [[, payload]] = page.sent()
      assert.deepEqual(payload.buttons, buttons)
      assert.equal(payload.title, title)
    })
  }
})

test('message turns an ok label into the one button, on the caller\'s options', async () => {
  const page = dialogPage('Fine')
  const options = { okLabel: 'Fine' }
  await settle(page, (api) => api.dialog.message(42, options))
  assert.deepEqual(plain(options.buttons), { ok: 'Fine' })
  assert.deepEqual(page.sent(), [['plugin:dialog|message', { message: '42', buttons: { OkCustom: 'Fine' } }]])
})

test('a refused dialog rejects with the refusal; ask never answers false for it', async () => {
  for (const call of ['ask', 'confirm', 'message']) {
    const page = createApiPage({ handler: refuse(notAllowed) })
    assert.deepEqual(await settle(page, (api) => api.dialog[call]('Sure?')), { state: 'rejected', reason: notAllowed }, call)
  }
})

test('open and save freeze their options and send them', async (t) => {
  for (const call of ['open', 'save']) {
    await t.test(call, async () => {
      const page = dialogPage(null)
      const options = { title: 'Pick', filters: [{ name: 'Text', extensions: ['txt'] }] }
      await settle(page, (api) => api.dialog[call](options))
      await settle(page, (api) => api.dialog[call]())
      assert.ok(Object.isFrozen(options))
      assert.deepEqual(page.sent(), [
        [`plugin:dialog|${call}`, { options: plain(options) }],
        [`plugin:dialog|${call}`, { options: {} }]
      ])
    })
  }
})

test('the opener sends one path as a list and resolves with nothing', async () => {
  const page = createApiPage({ handler: () => ({ response: 'ok', kind: 'json', body: 'ignored' }) })
  const results = []
  for (const action of [
    (api) => api.opener.openUrl('https://example.com/'),
    (api) => api.opener.openPath('/tmp/a.txt', 'gedit'),
    (api) => api.opener.revealItemInDir('/tmp/a.txt'),
    (api) => api.opener.revealItemInDir(['/tmp/a.txt', '/tmp/b.txt'])
  ]) {
    results.push((await settle(page, action)).value)
  }
  assert.deepEqual(results, [undefined, undefined, 'ignored', 'ignored'])
  assert.deepEqual(page.sent(), [
    ['plugin:opener|open_url', { url: 'https://example.com/' }],
    ['plugin:opener|open_path', { path: '/tmp/a.txt', with: 'gedit' }],
    ['plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.txt'] }],
    ['plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.txt', '/tmp/b.txt'] }]
  ])
})

test('a refused opener call rejects with the refusal', async () => {
  const refusal = 'Command plugin:opener|open_url not allowed by ACL'
  const page = createApiPage({ handler: refuse(refusal) })
  assert.deepEqual(await settle(page, (api) => api.opener.openUrl('https://example.com/')), { state: 'rejected', reason: refusal })
})
