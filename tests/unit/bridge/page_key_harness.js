// A hostile page against the bridge's page scripts, in V8 (the engine of the Edge web view) with
// a stand-in for the engine's own objects. For each row of the table the page, after the bridge's
// scripts, replaces some of what they could reach for (globals, prototype methods, getters planted
// on prototypes) with spies, then calls over the private scheme and, once the engine's fetch
// fails as under the page's own content policy, over the message channel. A row fails when a spy
// is ever handed the invoke key: searched deeply in every argument, in `this`, and in what the
// callers on the stack hold (a sloppy function's `caller` and `arguments`). Driven by
// page_key_test.cpp:
//   node page_key_harness.js <webkit|edge> <directory of scripts> <invoke key> <ipc address>
// The scripts run in the order of their file names, as the engine runs them before the page.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');
const vm = require('node:vm');

const [engineKind, dir, invokeKey, ipcAddress] = process.argv.slice(2);
const scripts = fs
  .readdirSync(dir)
  .sort()
  .map((name) => ({ name, text: fs.readFileSync(path.join(dir, name), 'utf8') }));

// --- The engine --------------------------------------------------------------------------------
// Evaluated inside the page's realm before any script, like the engine's natives: it takes what it
// uses then and never asks the page's globals or prototypes again, but it converts what it is
// handed as the Web IDL rules say, so a page getter on a prototype sees every member fetch reads
// from an object that lacks it, and iterators are asked for as the page left them.
function engine(host, kind) {
  'use strict';
  const call = Function.prototype.call;
  const callOf = Function.prototype.bind.bind(call);
  const apply = Reflect.apply;
  const ownKeys = Reflect.ownKeys;
  const ownDescriptor = Reflect.getOwnPropertyDescriptor;
  const define = Reflect.defineProperty;
  const freeze = Object.freeze;
  const setPrototype = Reflect.setPrototypeOf;
  const toText = String;
  const lower = callOf(String.prototype.toLowerCase);
  const sort = callOf(Array.prototype.sort);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const OwnArrayBuffer = ArrayBuffer;
  const OwnUint8Array = Uint8Array;
  const OwnPromise = Promise;
  const OwnTypeError = TypeError;
  const OwnWeakMap = WeakMap;
  const weakGet = callOf(WeakMap.prototype.get);
  const weakSet = callOf(WeakMap.prototype.set);
  const iterator = Symbol.iterator;
  const iteratorPrototype = Reflect.getPrototypeOf(Reflect.getPrototypeOf([][Symbol.iterator]()));
  const bufferLength = callOf(ownDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  const typedArray = Reflect.getPrototypeOf(Uint8Array.prototype);
  const viewBuffer = callOf(ownDescriptor(typedArray, 'buffer').get);
  const viewOffset = callOf(ownDescriptor(typedArray, 'byteOffset').get);
  const viewLength = callOf(ownDescriptor(typedArray, 'byteLength').get);
  const charCodeAt = callOf(String.prototype.charCodeAt);
  const global = globalThis;

  // Brand checks, as natives make them: no page getter or Symbol.hasInstance takes part.
  const isBuffer = (value) => {
    try {
      bufferLength(value);
      return true;
    } catch {
      return false;
    }
  };
  const byteString = (value) => (typeof value === 'string' ? value : toText(value));
  const isObject = (value) =>
    value !== null && (typeof value === 'object' || typeof value === 'function');

  // A header list: lower-case name to combined value, in a record without a prototype.
  const lists = new OwnWeakMap();
  function listOf(headers) {
    const list = weakGet(lists, headers);
    if (!list) throw new OwnTypeError('Illegal invocation');
    return list;
  }
  function append(list, name, value) {
    const key = lower(byteString(name));
    const text = byteString(value);
    list[key] = list[key] === undefined ? text : list[key] + ', ' + text;
  }
  // HeadersInit: a sequence of pairs when the object has an iterator, else a record.
  function fill(list, init) {
    if (!isObject(init)) throw new OwnTypeError("Failed to construct 'Headers'");
    const method = init[iterator];
    if (method !== undefined && method !== null) {
      const pairs = apply(method, init, []);
      const next = pairs.next;
      for (;;) {
        const step = apply(next, pairs, []);
        if (step.done) break;
        const pair = step.value;
        const items = apply(pair[iterator], pair, []);
        const nextItem = items.next;
        const got = { __proto__: null };
        let count = 0;
        for (;;) {
          const item = apply(nextItem, items, []);
          if (item.done) break;
          got[count++] = byteString(item.value);
        }
        if (count !== 2) throw new OwnTypeError('a header pair has two items');
        append(list, got[0], got[1]);
      }
      return;
    }
    const keys = ownKeys(init);
    for (let i = 0; i < keys.length; i++) {
      const descriptor = ownDescriptor(init, keys[i]);
      if (descriptor !== undefined && descriptor.enumerable) {
        append(list, byteString(keys[i]), init[keys[i]]);
      }
    }
  }
  function sortedNames(list) {
    return sort(ownKeys(list), (a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  const iterations = new OwnWeakMap();
  class HeadersIterator {
    next() {
      const state = weakGet(iterations, this);
      if (!state) throw new OwnTypeError('Illegal invocation');
      if (state.index >= state.names.length) return { value: undefined, done: true };
      const name = state.names[state.index++];
      const value = state.list[name];
      const item = state.kind === 'keys' ? name : state.kind === 'values' ? value : [name, value];
      return { value: item, done: false };
    }
  }
  setPrototype(HeadersIterator.prototype, iteratorPrototype);
  function iterate(headers, kind) {
    const list = listOf(headers);
    const result = new HeadersIterator();
    const state = { __proto__: null, list, names: sortedNames(list), index: 0, kind };
    weakSet(iterations, result, state);
    return result;
  }

  class Headers {
    constructor(init) {
      const list = { __proto__: null };
      weakSet(lists, this, list);
      if (init !== undefined) fill(list, init);
    }
    append(name, value) {
      append(listOf(this), name, value);
    }
    set(name, value) {
      listOf(this)[lower(byteString(name))] = byteString(value);
    }
    get(name) {
      const value = listOf(this)[lower(byteString(name))];
      return value === undefined ? null : value;
    }
    has(name) {
      return listOf(this)[lower(byteString(name))] !== undefined;
    }
    delete(name) {
      delete listOf(this)[lower(byteString(name))];
    }
    forEach(callback, thisArg) {
      const list = listOf(this);
      const names = sortedNames(list);
      for (let i = 0; i < names.length; i++) {
        apply(callback, thisArg, [list[names[i]], names[i], this]);
      }
    }
    entries() {
      return iterate(this, 'entries');
    }
    keys() {
      return iterate(this, 'keys');
    }
    values() {
      return iterate(this, 'values');
    }
  }
  define(Headers.prototype, iterator, {
    value: Headers.prototype.entries,
    writable: true,
    configurable: true,
  });

  const bodies = new OwnWeakMap();
  class Response {
    get headers() {
      return weakGet(bodies, this).headers;
    }
    get status() {
      return 200;
    }
    text() {
      const body = weakGet(bodies, this).body;
      return new OwnPromise((resolve) => resolve(body));
    }
    json() {
      const body = weakGet(bodies, this).body;
      return new OwnPromise((resolve) => resolve(parse(body)));
    }
    arrayBuffer() {
      const body = weakGet(bodies, this).body;
      const buffer = new OwnArrayBuffer(body.length);
      const bytes = new OwnUint8Array(buffer);
      for (let i = 0; i < body.length; i++) bytes[i] = charCodeAt(body, i) & 0xff;
      return new OwnPromise((resolve) => resolve(buffer));
    }
  }

  // RequestInit, read member by member in the dictionary's order, through the prototype chain.
  const requestInit = [
    'body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method',
    'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
  ];
  function fetch(input, init) {
    return new OwnPromise((resolve, reject) => {
      const url = typeof input === 'string' ? input : toText(input);
      const members = { __proto__: null };
      if (init !== undefined && init !== null) {
        if (!isObject(init)) throw new OwnTypeError("Failed to execute 'fetch'");
        for (let i = 0; i < requestInit.length; i++) members[requestInit[i]] = init[requestInit[i]];
      }
      const list = { __proto__: null };
      if (members.headers !== undefined) fill(list, members.headers);
      const method = members.method === undefined ? 'GET' : byteString(members.method);
      let body = '';
      let bytes = false;
      if (members.body !== undefined && members.body !== null) {
        const data = members.body;
        if (typeof data === 'string') {
          body = data;
        } else if (isView(data) || isBuffer(data)) {
          const view = isView(data)
            ? new OwnUint8Array(viewBuffer(data), viewOffset(data), viewLength(data))
            : new OwnUint8Array(data, 0, bufferLength(data));
          const length = viewLength(view);
          bytes = true;
          for (let i = 0; i < length; i++) body += view[i] + (i + 1 < length ? ',' : '');
        } else {
          body = toText(data);
        }
      }
      const names = sortedNames(list);
      const headerPairs = { __proto__: null };
      for (let i = 0; i < names.length; i++) headerPairs[names[i]] = list[names[i]];
      const answer = host.fetched(url, method, stringify(headerPairs), body, bytes);
      host.later(() => {
        if (answer === null) {
          reject(new OwnTypeError('Failed to fetch'));
          return;
        }
        const { response, type, text } = parse(answer);
        const headers = new Headers();
        weakGet(lists, headers)['velto-response'] = response;
        weakGet(lists, headers)['content-type'] = type;
        const result = new Response();
        weakSet(bodies, result, { __proto__: null, headers, body: text });
        resolve(result);
      });
    });
  }

  const method = { writable: true, configurable: true };
  define(global, 'fetch', { ...method, value: fetch });
  define(global, 'Headers', { ...method, value: Headers });
  define(global, 'Response', { ...method, value: Response });

  // The engine's message channel: WebKit's is ours, made by the web-process extension as a
  // native function that takes a text; the Edge web view's is chrome.webview.postMessage, which
  // sends a text as it is and anything else as its JSON.
  if (kind === 'webkit') {
    const postMessage = function postMessage(text) {
      host.posted(typeof text === 'string' ? text : toText(text));
    };
    define(global, 'ipc', { value: freeze({ postMessage }), enumerable: true });
  } else {
    class WebView {
      postMessage(message) {
        host.posted(typeof message === 'string' ? message : stringify(message));
      }
      addEventListener() {}
      removeEventListener() {}
    }
    define(global, 'chrome', { ...method, enumerable: true, value: { webview: new WebView() } });
  }

  return {
    headerListOf: (value) => weakGet(lists, value),
    HeadersIterator,
  };
}

// --- The hostile page's tools ------------------------------------------------------------------
// Evaluated in the page's realm, sloppy like most page code, so that a spy can walk the callers on
// the stack. `report(label, thisValue, args)` hands what a spy saw to the test.
function hostileKit(report) {
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const define = Object.defineProperty;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const ownKeys = Reflect.ownKeys;
  const toText = String;
  let busy = false;

  function note(label, spy, thisValue, args) {
    if (busy) return;
    busy = true;
    try {
      report(label, thisValue, args);
      let caller = null;
      try {
        caller = spy.caller;
      } catch (error) {}
      for (let depth = 0; caller && depth < 32; depth++) {
        let held = null;
        try {
          held = caller.arguments;
        } catch (error) {}
        report(label + ', caller ' + depth, caller, held);
        try {
          caller = caller.caller;
        } catch (error) {
          caller = null;
        }
      }
    } finally {
      busy = false;
    }
  }

  function spyOn(label, original) {
    const spy = function () {
      note(label, spy, this, arguments);
      return new.target
        ? construct(original, arguments, new.target)
        : apply(original, this, arguments);
    };
    const keys = ownKeys(original);
    for (let i = 0; i < keys.length; i++) {
      const descriptor = ownDescriptor(original, keys[i]);
      try {
        define(spy, keys[i], descriptor);
      } catch (error) {}
    }
    return spy;
  }

  function owner(holder) {
    if (holder === globalThis) return 'window';
    if (typeof holder === 'function') return holder.name;
    const tag = holder[Symbol.toStringTag];
    if (typeof tag === 'string') return tag;
    const made = holder.constructor;
    return made && made.prototype === holder ? made.name + '.prototype' : 'object';
  }

  // Every own member of `holder` (or those named) becomes a spy: methods, and the getter and
  // setter of accessors. Members the language keeps fixed stay.
  function replace(holder, names) {
    const keys = names || ownKeys(holder);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const descriptor = ownDescriptor(holder, key);
      if (!descriptor || !descriptor.configurable) continue;
      const label = owner(holder) + '.' + toText(key);
      const changed = { __proto__: null };
      changed.enumerable = descriptor.enumerable;
      changed.configurable = true;
      if (typeof descriptor.value === 'function' && key !== 'constructor') {
        changed.value = spyOn(label, descriptor.value);
        changed.writable = true;
      } else if (descriptor.get || descriptor.set) {
        if (descriptor.get) changed.get = spyOn('get ' + label, descriptor.get);
        if (descriptor.set) changed.set = spyOn('set ' + label, descriptor.set);
      } else {
        continue;
      }
      define(holder, key, changed);
    }
  }

  // Getters (and setters) on a prototype for names its objects may lack.
  function plant(holder, names) {
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      const label = 'planted ' + toText(name);
      const get = function () {
        note(label, get, this, arguments);
        return undefined;
      };
      const set = function (value) {
        note(label + ' =', set, this, arguments);
        define(this, name, { value, writable: true, enumerable: true, configurable: true });
      };
      define(holder, name, { get, set, configurable: true });
    }
  }

  // `instanceof` asks the constructor's own Symbol.hasInstance first.
  function hasInstance(constructors) {
    const standard = Function.prototype[Symbol.hasInstance];
    for (let i = 0; i < constructors.length; i++) {
      const made = constructors[i];
      const spy = spyOn(made.name + ' instanceof', standard);
      define(made, Symbol.hasInstance, { value: spy, configurable: true });
    }
  }

  return { replace, plant, hasInstance };
}

// --- What a page may replace, one hostile page a row --------------------------------------------
const requestMembers = [
  'body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method',
  'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
];
const callMembers = [
  'cmd', 'callback', 'error', 'payload', 'options', 'customProtocolIpcBlocked', 'contentType',
  'data', 'toJSON', 'then', '__VELTO_INVOKE_KEY__', '__VELTO_TO_IPC_KEY__', 'velto-invoke-key',
  'Velto-Invoke-Key', 'ipc', 'postMessage', 'webview', 'chrome', 'runCallback',
];
const rows = [
  ['String', "kit.replace(globalThis, ['String'])"],
  ['String.prototype', 'kit.replace(String.prototype)'],
  ['JSON', 'kit.replace(JSON)'],
  [
    'Array and its prototype',
    'kit.replace(Array); kit.replace(Array.prototype);' +
      'kit.replace(Object.getPrototypeOf([][Symbol.iterator]()))',
  ],
  ['Object and its prototype', 'kit.replace(Object); kit.replace(Object.prototype)'],
  ['Function.prototype call, apply, bind', 'kit.replace(Function.prototype)'],
  [
    'Headers',
    'kit.replace(Headers.prototype); kit.replace(Object.getPrototypeOf(new Headers().keys()));' +
      "kit.replace(globalThis, ['Headers'])",
  ],
  ['fetch and Response', "kit.replace(globalThis, ['fetch']); kit.replace(Response.prototype)"],
  [
    'Promise',
    "kit.replace(Promise.prototype); kit.replace(Promise); kit.replace(globalThis, ['Promise'])",
  ],
  ['Reflect', 'kit.replace(Reflect)'],
  [
    'URI functions',
    "kit.replace(globalThis, ['encodeURIComponent', 'encodeURI', 'decodeURIComponent', 'escape'])",
  ],
  [
    'Map, Uint8Array, ArrayBuffer',
    'kit.replace(Map.prototype); kit.replace(Uint8Array); kit.replace(ArrayBuffer);' +
      'kit.replace(Object.getPrototypeOf(Uint8Array.prototype));' +
      'kit.hasInstance([Map, Uint8Array, ArrayBuffer]);' +
      "kit.replace(globalThis, ['Map', 'Uint8Array', 'ArrayBuffer'])",
  ],
  ['console', 'kit.replace(console)'],
  [
    'the message channel',
    'if (globalThis.chrome) {' +
      '  kit.replace(Object.getPrototypeOf(chrome.webview)); kit.replace(chrome.webview);' +
      '}' +
      'kit.replace(ipc)',
  ],
  [
    'getters on Object.prototype',
    `kit.plant(Object.prototype, ${JSON.stringify([...requestMembers, ...callMembers])});` +
      'kit.plant(Object.prototype, [Symbol.iterator, Symbol.toPrimitive, Symbol.toStringTag])',
  ],
  [
    'getters on Array.prototype and String.prototype',
    "kit.plant(Array.prototype, ['0', '1', '2', '3', '4', '5', 'then', 'toJSON']);" +
      "kit.plant(String.prototype, ['then', 'toJSON', 'headers', 'body'])",
  ],
];
// The worst page does all of it at once.
rows.push(['everything at once', rows.map(([, code]) => code).join(';\n')]);

// --- The search ------------------------------------------------------------------------------
// Where in `value` the key is, as paths; only the test's own (outer realm) functions are used, so
// nothing the page replaced takes part. Accessors are not run; functions count by their source.
function findKey(value, where, found, seen, engineApi, global) {
  if (typeof value === 'string') {
    if (value.includes(invokeKey)) found.push(where);
    return;
  }
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
  if (seen.has(value) || value === global || util.types.isProxy(value)) return;
  seen.add(value);
  if (typeof value === 'function') {
    const source = Function.prototype.toString.call(value);
    if (source.includes(invokeKey)) found.push(where + ' (its source)');
  }
  let list;
  try {
    list = engineApi.headerListOf(value);
  } catch {}
  if (list) findKey(list, where + ' (header list)', found, seen, engineApi, global);
  const entry = (item, name) => {
    findKey(name, `${where} entry name`, found, seen, engineApi, global);
    findKey(item, `${where} entry`, found, seen, engineApi, global);
  };
  if (util.types.isMap(value)) Map.prototype.forEach.call(value, entry);
  if (util.types.isSet(value)) Set.prototype.forEach.call(value, entry);
  for (const key of Reflect.ownKeys(value)) {
    const descriptor = Reflect.getOwnPropertyDescriptor(value, key);
    const at = `${where}.${String(key)}`;
    if ('value' in descriptor) findKey(descriptor.value, at, found, seen, engineApi, global);
    else {
      findKey(descriptor.get, at + ' getter', found, seen, engineApi, global);
      findKey(descriptor.set, at + ' setter', found, seen, engineApi, global);
    }
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function until(done, what) {
  for (const deadline = Date.now() + 5000; !done(); ) {
    if (Date.now() > deadline) throw new Error('waited in vain for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

// --- One hostile page --------------------------------------------------------------------------
async function runRow(label, hostileCode) {
  const fetched = [];
  const posted = [];
  const leaks = [];
  let schemeWorks = true;

  const host = {
    later: (fn) => setImmediate(fn),
    fetched(url, method, headers, body, bytes) {
      fetched.push({ url, method, headers: JSON.parse(headers), body, bytes });
      if (!schemeWorks) return null;
      const cmd = decodeURIComponent(url.slice(ipcAddress.length));
      return JSON.stringify({
        response: 'ok',
        type: 'application/json',
        text: JSON.stringify({ answered: cmd }),
      });
    },
    posted(text) {
      posted.push(text);
    },
  };

  const page = {
    console: { warn() {}, error() {}, log() {} },
    location: { protocol: 'https:', href: 'https://app.zentik.test/' },
    crypto: globalThis.crypto,
    setInterval,
    clearInterval,
    setTimeout,
    addEventListener() {},
    document: { addEventListener() {} },
    HTMLElement: class {},
    Element: class {},
  };
  vm.createContext(page);
  const global = vm.runInContext('globalThis.window = globalThis.top = globalThis', page);
  const engineApi = vm.runInContext(`(${engine})`, page)(host, engineKind);
  for (const script of scripts) vm.runInContext(script.text, page, { filename: script.name });

  // The page's first script.
  const report = (what, thisValue, args) => {
    const found = [];
    const seen = new Set();
    findKey(thisValue, 'this', found, seen, engineApi, global);
    findKey(args, 'arguments', found, seen, engineApi, global);
    for (const where of found) leaks.push(`${what}: ${where}`);
  };
  const kit = vm.runInContext(`(${hostileKit})`, page)(report);
  vm.runInContext(`(function (kit) { ${hostileCode}; })`, page)(kit);

  // The native side's answer to a call that came over the channel, as it runs it in the page.
  const answerChannel = (text) => {
    const call = JSON.parse(text);
    assert.equal(call.__VELTO_INVOKE_KEY__, invokeKey, 'the channel carries the key');
    const value = JSON.stringify({ answered: call.cmd });
    vm.runInContext(`__VELTO_INTERNALS__.runCallback(${call.callback}, ${value})`, page);
    return call;
  };
  const invoke = (source) => vm.runInContext(source, page);

  // Over the private scheme: a JSON call with the page's own headers, and a call of bytes.
  const first = await invoke(
    "__VELTO_INTERNALS__.invoke('plugin:window|is_maximized'," +
      " { label: 'main', m: new Map([['a', 1]]) }," +
      " { headers: { 'X-Mine': '1', 'Velto-Invoke-Key': 'forged' } })",
  );
  assert.equal(JSON.stringify(first), '{"answered":"plugin:window|is_maximized"}', label);
  await invoke("__VELTO_INTERNALS__.invoke('x', new Uint8Array([1, 2]))");
  assert.equal(fetched.length, 2, label);
  const [json, raw] = fetched;
  assert.equal(json.url, ipcAddress + 'plugin%3Awindow%7Cis_maximized', label);
  assert.equal(json.method, 'POST', label);
  assert.equal(json.headers['velto-invoke-key'], invokeKey, label);
  assert.equal(json.headers['content-type'], 'application/json', label);
  assert.equal(json.headers['x-mine'], '1', label);
  assert.match(json.headers['velto-callback'], /^\d+$/, label);
  assert.match(json.headers['velto-error'], /^\d+$/, label);
  assert.equal(json.body, '{"label":"main","m":{"a":1}}', label);
  assert.equal(raw.headers['content-type'], 'application/octet-stream', label);
  assert.equal(raw.body, '1,2', label);
  assert.equal(raw.bytes, true, label);

  // The page's policy blocks the scheme: the call goes again over the channel, and so does the
  // next one.
  schemeWorks = false;
  const second = invoke("__VELTO_INTERNALS__.invoke('plugin:window|minimize', { label: 'main' })");
  await until(() => posted.length === 1, 'the call over the channel');
  const message = answerChannel(posted[0]);
  assert.equal(JSON.stringify(await second), '{"answered":"plugin:window|minimize"}', label);
  assert.deepEqual(Object.keys(message), [
    '__VELTO_INVOKE_KEY__', 'cmd', 'callback', 'error', 'options', 'payload',
  ], label);
  assert.equal(JSON.stringify(message.options), '{"customProtocolIpcBlocked":true}', label);
  assert.equal(JSON.stringify(message.payload), '{"label":"main"}', label);
  const third = invoke("__VELTO_INTERNALS__.invoke('x', [1, 2], { headers: { a: 'b' } })");
  await until(() => posted.length === 2, 'the second call over the channel');
  answerChannel(posted[1]);
  await third;
  assert.equal(fetched.length, 3, 'the scheme is not tried again: ' + label);
  assert.equal(
    posted[1].slice(posted[1].indexOf(',"cmd"')),
    ',"cmd":"x","callback":' + JSON.parse(posted[1]).callback + ',"error":' +
      JSON.parse(posted[1]).error +
      ',"options":{"headers":{"a":"b"},"customProtocolIpcBlocked":true},"payload":[1,2]}',
    label,
  );
  await settle();

  // Nothing the page can reach holds the key either.
  const found = [];
  findKey(global, 'window', found, new Set(), engineApi, null);
  for (const where of found) leaks.push('a page object: ' + where);
  return leaks;
}

async function main() {
  let failed = 0;
  for (const [label, code] of rows) {
    const leaks = await runRow(label, code);
    if (leaks.length > 0) {
      failed++;
      console.error(`FAIL ${engineKind} / ${label}: the page saw the key`);
      for (const leak of [...new Set(leaks)].slice(0, 6)) console.error('  ' + leak);
    } else {
      console.log(`ok   ${engineKind} / ${label}`);
    }
  }
  if (failed > 0) {
    console.error(`${failed} of ${rows.length} hostile pages saw the key`);
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
