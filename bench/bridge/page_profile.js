'use strict'
// A CPU profile of the page side of one bridge call, without an engine: the bridge scripts
// run in a node:vm realm whose fetch and message channel answer at once with a fixed reply,
// so what is left is the scripts' own per-call work and the built-ins they call.
//
//   node --cpu-prof --cpu-prof-dir=<dir> bench/bridge/page_profile.js [scheme|channel] [calls]
//   node bench/bridge/page_profile.js --summary <dir>/<file>.cpuprofile
//
// The summary lists self time by function and by script, so the bridge's share of a call
// stands apart from the stand-in shell's.
const fs = require('node:fs')
const vm = require('node:vm')
const { webcrypto } = require('node:crypto')
const { scriptSource, bundleParts } = require('../../tests/js/bridge_page.js')

function summarise(file) {
  const profile = JSON.parse(fs.readFileSync(file, 'utf8'))
  const interval = (profile.endTime - profile.startTime) / profile.samples.length
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]))
  const self = new Map()
  for (const id of profile.samples) {
    const { functionName, url, lineNumber } = byNode.get(id).callFrame
    const where = url ? url.split('/').pop() : ''
    const key = `${functionName || '(anonymous)'} ${where}${where ? ':' + (lineNumber + 1) : ''}`
    self.set(key, (self.get(key) || 0) + interval)
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0)
  console.log(`total ${(total / 1000).toFixed(0)} ms sampled`)
  for (const [key, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) {
    console.log(`${((100 * us) / total).toFixed(1).padStart(5)}%  ${key}`)
  }
}

async function run(path, calls) {
  const reply = JSON.stringify("Hello, bench! You've been greeted from C++!")
  const sandbox = {
    console,
    crypto: { getRandomValues: (array) => webcrypto.getRandomValues(array) },
    Headers,
    Response,
    URL,
    setInterval,
    clearInterval,
    addEventListener: () => {},
    document: { addEventListener: () => {} }
  }
  if (path === 'scheme') {
    sandbox.fetch = () =>
      Promise.resolve(
        new Response(reply, { headers: { 'Content-Type': 'application/json', 'Casement-Response': 'ok' } })
      )
  }
  sandbox.webkit = {
    messageHandlers: {
      casement: { postMessage: () => Promise.resolve({ response: 'ok', kind: 'json', body: JSON.parse(reply) }) }
    }
  }
  const context = vm.createContext(sandbox)
  vm.runInContext('globalThis.window = globalThis', context)
  for (const file of ['marker.js', 'transport.js', 'metadata.js', ...bundleParts]) {
    vm.runInContext(scriptSource(file), context, { filename: file })
  }
  // The calls are made inside the page's realm, as page code makes them: a payload built
  // in another realm has other prototypes and takes the transport's slower, general path.
  const callMany = vm.runInContext(
    "(async (n) => { for (let i = 0; i < n; i++) await window.__CASEMENT_BRIDGE__.invoke('greet', { name: 'bench' }) })",
    context
  )
  const start = process.hrtime.bigint()
  await callMany(calls)
  const us = Number(process.hrtime.bigint() - start) / 1000 / calls
  console.log(`${path}: ${calls} sequential calls, ${us.toFixed(1)} us each in node`)
}

if (process.argv[2] === '--summary') {
  summarise(process.argv[3])
} else {
  run(process.argv[2] || 'scheme', Number(process.argv[3] || 100000))
}
