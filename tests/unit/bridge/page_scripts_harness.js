// Runs the bridge's composed page scripts in node, in a stand-in for a page, and checks what a
// page sees: the objects the scripts define, the call over the private scheme, the fallback to
// the message channel, and event delivery. Driven by scripts_test.cpp:
//   node page_scripts_harness.js <directory of scripts> <invoke key> <ipc address> <bridge/js>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [dir, invokeKey, ipcAddress, sources] = process.argv.slice(2);
const files = fs.readdirSync(dir).sort();

const warnings = [];
const errors = [];
const fetches = [];
const posted = [];
let answer = null; // what the next fetch gets: a function of the request, or null to fail

const page = {
  console: {
    warn: (...args) => warnings.push(args.join(' ')),
    error: (...args) => errors.push(args.join(' ')),
    log: console.log,
  },
  crypto: globalThis.crypto,
  Headers,
  setInterval,
  clearInterval,
  addEventListener() {},
  document: { addEventListener() {} },
  HTMLElement: class {},
  Element: class {},
  // The engine's channel, there before any script, as on both engines.
  ipc: { postMessage: (text) => posted.push(JSON.parse(text)) },
  fetch(url, init) {
    fetches.push({ url, init });
    if (answer === null) return Promise.reject(new TypeError('blocked by the page policy'));
    return Promise.resolve(answer(url, init));
  },
};
page.window = page;
vm.createContext(page);

function run(file) {
  vm.runInContext(fs.readFileSync(path.join(dir, file), 'utf8'), page, { filename: file });
}

// A header of a call the bridge made: its headers come as a record (see call.js).
function header(call, name) {
  return new Headers(call.init.headers).get(name);
}

function response(kind, type, body) {
  const headers = new Headers({ 'Velto-Response': kind, 'Content-Type': type });
  return {
    headers,
    json: () => Promise.resolve(JSON.parse(body)),
    text: () => Promise.resolve(body),
    arrayBuffer: () => Promise.resolve(new TextEncoder().encode(body).buffer),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function main() {
  const start = files.filter((f) => !f.startsWith('zz'));
  for (const file of start) run(file);

  const internals = page.__VELTO_INTERNALS__;
  // The names a page sees, defined once and not writable.
  assert.equal(page.isVelto, true);
  for (const [owner, name] of [
    [page, 'isVelto'],
    [page, '__VELTO_INTERNALS__'],
    [internals, 'invoke'],
    [internals, 'postMessage'],
    [internals, 'ipc'],
    [internals, 'metadata'],
    [internals, '__VELTO_PATTERN__'],
    [page, 'zentikDesktop'],
    [page, '__VELTO_EVENT_PLUGIN_INTERNALS__'],
  ]) {
    const descriptor = Object.getOwnPropertyDescriptor(owner, name);
    assert.ok(descriptor, name);
    assert.equal(descriptor.writable, false, name);
    assert.equal(descriptor.configurable, false, name);
  }
  assert.equal(Object.isFrozen(internals.__VELTO_PATTERN__), true);
  assert.equal(internals.__VELTO_PATTERN__.pattern, 'brownfield');
  assert.equal(internals.metadata.currentWindow.label, 'main');
  assert.equal(internals.metadata.currentWebview.label, 'main');
  assert.equal(page.zentikDesktop.version, '0.0.1');
  assert.equal(page.zentikDesktop.frame, 'windows');
  assert.equal(vm.runInContext('__VELTO_INTERNALS__.callbacks instanceof Map', page), true);
  assert.equal(typeof internals.plugins.path.sep, 'string');
  // No page object exposes the key, not even in a function's source.
  for (const owner of [page, internals]) {
    for (const name of Object.getOwnPropertyNames(owner)) {
      const value = owner[name];
      const text = typeof value === 'function' ? value.toString() : String(value);
      assert.equal(text.includes(invokeKey), false, name);
    }
  }

  // A call over the private scheme.
  answer = (url, init) => response('ok', 'application/json', 'null');
  assert.equal(await internals.invoke('plugin:window|minimize', { label: 'main' }), null);
  let call = fetches.pop();
  assert.equal(call.url, ipcAddress + 'plugin%3Awindow%7Cminimize');
  assert.equal(call.init.method, 'POST');
  assert.equal(header(call, 'Content-Type'), 'application/json');
  assert.equal(header(call, 'Velto-Invoke-Key'), invokeKey);
  assert.match(header(call, 'Velto-Callback'), /^\d+$/);
  assert.match(header(call, 'Velto-Error'), /^\d+$/);
  assert.equal(call.init.body, '{"label":"main"}');
  assert.equal(internals.callbacks.size, 0, 'both callbacks are gone after the answer');

  // The page's own headers go along, but cannot replace the bridge's four.
  await internals.invoke('x', {}, { headers: { 'Velto-Invoke-Key': 'forged', 'X-Mine': '1' } });
  call = fetches.pop();
  assert.equal(header(call, 'Velto-Invoke-Key'), invokeKey);
  assert.equal(header(call, 'X-Mine'), '1');

  // A refusal rejects the promise with its text; text and raw answers are read by type.
  answer = () => response('error', 'application/json', '"Command x not allowed by ACL"');
  await assert.rejects(internals.invoke('x'), (e) => e === 'Command x not allowed by ACL');
  answer = () => response('ok', 'text/plain', 'plain');
  assert.equal(await internals.invoke('x'), 'plain');
  answer = () => response('ok', 'application/octet-stream', 'AB');
  const raw = await internals.invoke('x');
  assert.deepEqual([...new Uint8Array(raw)], [65, 66]);

  // Payloads: bytes go as they are; Maps and byte arrays inside JSON become plain JSON.
  answer = () => response('ok', 'application/json', 'null');
  await vm.runInContext('__VELTO_INTERNALS__.invoke("x", new Uint8Array([1, 2]))', page);
  call = fetches.pop();
  assert.equal(header(call, 'Content-Type'), 'application/octet-stream');
  await vm.runInContext(
    '__VELTO_INTERNALS__.invoke("x", { m: new Map([["a", 1]]), b: new Uint8Array([3]), ' +
      't: { __VELTO_TO_IPC_KEY__: () => "custom" } })',
    page,
  );
  assert.equal(fetches.pop().init.body, '{"m":{"a":1},"b":[3],"t":"custom"}');
  await internals.invoke('x', [1, 2, 3]);
  call = fetches.pop();
  assert.equal(header(call, 'Content-Type'), 'application/json');
  assert.equal(call.init.body, '[1,2,3]');

  // A callback that throws does not send the call a second time.
  answer = () => response('ok', 'application/json', '1');
  const before = fetches.length;
  const id = internals.transformCallback(() => {
    throw new Error('page bug');
  }, true);
  internals.postMessage({ cmd: 'x', callback: id, error: id, payload: {}, options: undefined });
  process.once('unhandledRejection', () => {});
  await settle();
  await settle();
  assert.equal(fetches.length, before + 1);
  assert.equal(posted.length, 0);

  // Once the scheme fails, this call and every later one use the message channel: the engine's,
  // taken before the page's scripts, whatever the page puts in its place or wraps later.
  const replaced = [];
  page.ipc = { postMessage: (text) => replaced.push(text) };
  page.fetch = () => {
    throw new Error('the bridge used the page\'s fetch');
  };
  page.Headers = class {
    constructor() {
      throw new Error('the bridge used the page\'s Headers');
    }
  };
  const pageStringify = vm.runInContext('JSON.stringify', page);
  vm.runInContext('JSON.stringify = () => { throw new Error("the bridge used the page\'s JSON"); };', page);
  answer = null;
  const pending = internals.invoke('plugin:window|close', { label: 'main' });
  await settle();
  await settle();
  assert.equal(warnings.length, 1);
  assert.equal(posted.length, 1);
  const message = posted[0];
  assert.equal(message.cmd, 'plugin:window|close');
  assert.equal(message.__VELTO_INVOKE_KEY__, invokeKey);
  assert.equal(message.options.customProtocolIpcBlocked, true);
  assert.deepEqual(message.payload, { label: 'main' });
  internals.runCallback(message.callback, 'done');
  assert.equal(await pending, 'done');
  const fetchCount = fetches.length;
  vm.runInContext('__VELTO_INTERNALS__.invoke("x", new Uint8Array([9]))', page);
  await settle();
  assert.equal(fetches.length, fetchCount);
  assert.deepEqual(posted[1].payload, [9]);
  assert.deepEqual(replaced, []);
  vm.runInContext('JSON', page).stringify = pageStringify;

  // An answer for an id the page does not know only warns.
  internals.runCallback(123456, null);
  assert.match(warnings.at(-1), /123456/);

  assert.equal(internals.convertFileSrc('/a b/c.png'), ipcAddress.replace('ipc', 'asset') + '%2Fa%20b%2Fc.png');

  // Events: the program registers a listener, sends an event, then removes the listener.
  const events = [];
  internals.callbacks.set(4242, (data) => events.push(data));
  for (const file of files.filter((f) => f.startsWith('zz'))) run(file);
  // Compared as JSON: the page's objects come from another realm.
  assert.equal(JSON.stringify(events), '[{"event":"update","payload":{"v":1},"id":7}]');
  assert.equal(internals.callbacks.has(4242), false);

  assert.deepEqual(errors, []);
  await callsWaitForIpc();
}

// `invoke` before `ipc` exists: the calls wait and leave in their order once it appears. Run on
// the stub and the core script alone, which is the only way to see a page without `ipc` yet.
async function callsWaitForIpc() {
  const early = { console: page.console, crypto: globalThis.crypto, setInterval, clearInterval };
  early.window = early;
  vm.createContext(early);
  const source = (name) => fs.readFileSync(path.join(sources, name), 'utf8');
  vm.runInContext(source('stub.js'), early);
  vm.runInContext(
    source('core.js')
      .replace('__TEMPLATE_address_before__', '""')
      .replace('__TEMPLATE_address_after__', '"://localhost/"'),
    early,
  );
  const internals = early.__VELTO_INTERNALS__;
  internals.invoke('first');
  internals.invoke('second', { n: 2 });
  await settle();
  const sent = [];
  internals.ipc = (message) => sent.push(message.cmd);
  for (let waited = 0; sent.length < 2 && waited < 5000; waited += 10) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.deepEqual(sent, ['first', 'second']);
  internals.invoke('third');
  assert.deepEqual(sent, ['first', 'second', 'third'], 'sent at once when ipc exists');
}

main().then(
  () => console.log('page scripts: all checks passed'),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
