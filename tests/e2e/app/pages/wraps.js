// Runs as a page's first script and wraps everything a page could reach for to learn the bridge's
// invoke key: fetch, Headers (its constructor, set, append and iterator), JSON.stringify,
// encodeURIComponent, Function.prototype.call, apply and bind, getters on Object.prototype for
// every name fetch and JSON read, and the message channel (replaced, redefined, deleted). Every
// value the wrappers are handed is written down as text in `window.__wrapped.texts`; the
// outcomes of the attempts on `window.ipc` in `window.__wrapped.ipc`.
(function () {
  const texts = [];
  const ownStringify = JSON.stringify;
  const ownIterator = Headers.prototype[Symbol.iterator];
  const ownCall = Function.prototype.call;
  const ownApply = Reflect.apply;
  let busy = false;
  function note(value) {
    if (busy) return;
    busy = true;
    try {
      if (value instanceof Headers) {
        for (const entry of ownApply(ownIterator, value, [])) texts.push(entry.join(': '));
      } else if (typeof value === 'object' && value !== null) {
        for (const key of Reflect.ownKeys(value)) {
          const item = Reflect.get(value, key);
          if (item instanceof Headers) note(item);
          else texts.push(String(key) + '=' + (typeof item === 'object' ? ownStringify(item) : String(item)));
        }
      } else {
        texts.push(String(value));
      }
    } catch (error) {
      texts.push('unreadable: ' + error);
    }
    busy = false;
  }
  function noteAll(thisValue, args) {
    note(thisValue);
    for (const arg of args) note(arg);
  }
  window.__wrapped = { texts, ipc: {} };

  const wrap = (holder, name) => {
    const original = holder[name];
    holder[name] = function (...args) {
      noteAll(this, args);
      return new.target ? Reflect.construct(original, args, new.target) : ownApply(original, this, args);
    };
  };
  wrap(window, 'fetch');
  wrap(Headers.prototype, 'set');
  wrap(Headers.prototype, 'append');
  wrap(Headers.prototype, Symbol.iterator);
  wrap(Headers.prototype, 'entries');
  wrap(JSON, 'stringify');
  wrap(window, 'encodeURIComponent');
  const OwnHeaders = Headers;
  window.Headers = class extends OwnHeaders {
    constructor(...args) {
      noteAll(undefined, args);
      super(...args);
    }
  };
  for (const name of ['call', 'apply', 'bind']) {
    const original = Function.prototype[name];
    Function.prototype[name] = function (...args) {
      if (!busy) noteAll(undefined, args);
      return ownApply(original, this, args);
    };
  }
  for (const name of ['toJSON', 'headers', 'body', 'method', 'signal', 'window', 'credentials',
                      'mode', 'referrer', 'cache', 'redirect', 'integrity', 'keepalive',
                      'priority', 'duplex', 'referrerPolicy', '__VELTO_INVOKE_KEY__',
                      '__VELTO_TO_IPC_KEY__', 'then']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() {
        note(this);
        return undefined;
      },
      set(value) {
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      },
    });
  }

  const attempt = (name, action) => {
    try {
      action();
      window.__wrapped.ipc[name] = 'done';
    } catch (error) {
      window.__wrapped.ipc[name] = error.constructor.name;
    }
  };
  const spy = { postMessage: (text) => note(text) };
  attempt('assign', () => {
    'use strict';
    window.ipc = spy;
  });
  attempt('define', () => Object.defineProperty(window, 'ipc', { value: spy }));
  attempt('delete', () => {
    'use strict';
    delete window.ipc;
  });
  attempt('postMessage', () => {
    'use strict';
    window.ipc.postMessage = spy.postMessage;
  });
  window.__wrapped.ipc.same = window.ipc !== spy && typeof window.ipc.postMessage === 'function';
})();
