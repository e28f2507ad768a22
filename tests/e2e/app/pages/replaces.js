// A hostile page's script, run before the page makes any call: it replaces, with spies, what the
// bridge's scripts could reach for once the page runs (String and its prototype, JSON, Array,
// Object, Function.prototype, Headers, fetch and Response, Promise, Reflect, the URI functions,
// Map and the typed arrays, console, the message channel) and plants getters and setters on
// Object.prototype and Array.prototype for every name fetch and the bridge read from an object.
// Each spy searches what it is handed for the invoke key: its `this`, its arguments, deeply, and
// what every sloppy caller on the stack holds (`caller`, `arguments`). The outcome is in
// `window.__replaced`: how many times the spies ran, and where they found the key.
(function () {
  // The key the tests' program runs with, from the harness's record (which the search keeps out
  // of: it is the test's, not the bridge's), so that no function of this page holds it.
  const key = window.__harness.invokeKey;
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const define = Object.defineProperty;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const ownKeys = Reflect.ownKeys;
  const getPrototype = Reflect.getPrototypeOf;
  const toText = String;
  const includes = Function.prototype.call.bind(String.prototype.includes);
  const sourceOf = Function.prototype.call.bind(Function.prototype.toString);
  const OwnSet = Set;
  const setHas = Function.prototype.call.bind(Set.prototype.has);
  const setAdd = Function.prototype.call.bind(Set.prototype.add);
  const headerEntries = Function.prototype.call.bind(Headers.prototype.entries);
  const iteratorNext = Function.prototype.call.bind(getPrototype(new Headers().entries()).next);
  const OwnHeaders = Headers;
  const OwnNode = Node;
  const isPrototypeOf = Function.prototype.call.bind(Object.prototype.isPrototypeOf);
  const harnessRecord = () => {
    const descriptor = ownDescriptor(window, '__harness');
    return descriptor && descriptor.value;
  };

  const leaks = [];
  let leakCount = 0;
  const outcome = { seen: 0, leaks };
  define(window, '__replaced', { value: outcome });

  function leak(where) {
    if (leakCount < 20) define(leaks, leakCount, { value: where, enumerable: true });
    leakCount++;
  }

  // Accessors are not run; a function counts by its source; 4000 values at most a search.
  function search(value, where, seen, budget) {
    if (typeof value === 'string') {
      if (includes(value, key)) leak(where);
      return;
    }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
    if (budget.left-- <= 0 || setHas(seen, value)) return;
    setAdd(seen, value);
    if (value === window || value === document || value === harnessRecord()) return;
    if (isPrototypeOf(OwnNode.prototype, value)) return;
    if (typeof value === 'function') {
      try {
        if (includes(sourceOf(value), key)) leak(where + ' (its source)');
      } catch (error) {}
    }
    if (isPrototypeOf(OwnHeaders.prototype, value)) {
      try {
        const entries = headerEntries(value);
        for (let step = iteratorNext(entries); !step.done; step = iteratorNext(entries)) {
          search(step.value[0], where + ' header name', seen, budget);
          search(step.value[1], where + ' header ' + step.value[0], seen, budget);
        }
      } catch (error) {}
    }
    let keys;
    try {
      keys = ownKeys(value);
    } catch (error) {
      return;
    }
    for (let i = 0; i < keys.length; i++) {
      const descriptor = ownDescriptor(value, keys[i]);
      if (!descriptor) continue;
      const at = where + '.' + toText(keys[i]);
      if ('value' in descriptor) search(descriptor.value, at, seen, budget);
    }
  }

  let busy = false;
  function note(label, spy, thisValue, args) {
    if (busy) return;
    busy = true;
    try {
      outcome.seen++;
      const seen = new OwnSet();
      const budget = { left: 4000 };
      search(thisValue, label + ': this', seen, budget);
      search(args, label + ': arguments', seen, budget);
      let caller = null;
      try {
        caller = spy.caller;
      } catch (error) {}
      for (let depth = 0; caller && depth < 32; depth++) {
        search(caller, label + ': caller ' + depth, seen, budget);
        try {
          search(caller.arguments, label + ': arguments of caller ' + depth, seen, budget);
          caller = caller.caller;
        } catch (error) {
          caller = null;
        }
      }
    } catch (error) {
      leak(label + ': the search failed: ' + error);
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
      try {
        define(spy, keys[i], ownDescriptor(original, keys[i]));
      } catch (error) {}
    }
    return spy;
  }

  function replace(holder, label, names) {
    const keys = names || ownKeys(holder);
    for (let i = 0; i < keys.length; i++) {
      const name = keys[i];
      const descriptor = ownDescriptor(holder, name);
      if (!descriptor || !descriptor.configurable || name === 'constructor') continue;
      const at = label + '.' + toText(name);
      const changed = { enumerable: descriptor.enumerable, configurable: true };
      if (typeof descriptor.value === 'function') {
        changed.value = spyOn(at, descriptor.value);
        changed.writable = true;
      } else if (descriptor.get || descriptor.set) {
        if (descriptor.get) changed.get = spyOn('get ' + at, descriptor.get);
        if (descriptor.set) changed.set = spyOn('set ' + at, descriptor.set);
      } else {
        continue;
      }
      define(holder, name, changed);
    }
  }

  function plant(holder, label, names) {
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      const at = label + '.' + toText(name);
      const get = function () {
        note('planted ' + at, get, this, arguments);
        return undefined;
      };
      const set = function (value) {
        note('planted ' + at + ' =', set, this, arguments);
        define(this, name, { value, writable: true, enumerable: true, configurable: true });
      };
      define(holder, name, { get, set, configurable: true });
    }
  }

  const arrayIterator = getPrototype([][Symbol.iterator]());
  const headersIterator = getPrototype(new Headers().entries());
  const typedArray = getPrototype(Uint8Array.prototype);
  replace(String.prototype, 'String.prototype');
  replace(JSON, 'JSON');
  replace(Array, 'Array');
  replace(Array.prototype, 'Array.prototype');
  replace(arrayIterator, 'ArrayIterator');
  replace(Object, 'Object');
  replace(Object.prototype, 'Object.prototype');
  replace(Function.prototype, 'Function.prototype');
  replace(Headers.prototype, 'Headers.prototype');
  replace(headersIterator, 'HeadersIterator');
  replace(Response.prototype, 'Response.prototype');
  replace(Promise.prototype, 'Promise.prototype');
  replace(Promise, 'Promise');
  replace(Reflect, 'Reflect');
  replace(Map.prototype, 'Map.prototype');
  replace(typedArray, 'TypedArray.prototype');
  replace(Uint8Array, 'Uint8Array');
  replace(ArrayBuffer, 'ArrayBuffer');
  replace(console, 'console');
  replace(window, 'window', [
    'String', 'fetch', 'Headers', 'Promise', 'encodeURIComponent', 'encodeURI',
    'decodeURIComponent', 'escape', 'Map', 'Uint8Array', 'ArrayBuffer', 'Request', 'Response',
  ]);
  // The channel itself is fixed; its function and object stay the engine's.
  try {
    replace(window.ipc, 'ipc');
  } catch (error) {}
  plant(Object.prototype, 'Object.prototype', [
    'body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method',
    'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window', 'cmd',
    'callback', 'error', 'payload', 'options', 'customProtocolIpcBlocked', 'contentType', 'data',
    'toJSON', 'then', '__VELTO_INVOKE_KEY__', '__VELTO_TO_IPC_KEY__', 'velto-invoke-key',
    'Velto-Invoke-Key', 'postMessage', Symbol.iterator, Symbol.toPrimitive,
  ]);
  plant(Array.prototype, 'Array.prototype', ['0', '1', '2', '3', '4', '5']);
})();
