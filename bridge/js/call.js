// Sends the page's calls to the program: over the private "ipc" scheme while that works in this
// page, and over the web view's message channel once it has failed. The invoke key lives only in
// this closure; no object of the page can read it.
//
// This script runs before the page's first script, and takes its own hold of everything that
// touches the key then: `fetch`, `Headers` and its `set`, `JSON.stringify`, `encodeURIComponent`,
// `String.prototype.slice`, `Function.prototype.call` and the message channel's function. A page
// may wrap or replace any of them afterwards; the bridge keeps using what it took. Nothing the key
// is put into is ever handed to page code either: the fetch options and headers are records
// without a prototype (the engine reads every member an object lacks, and its iterator, through
// the prototype chain, where a page may have planted getters), and the channel's text is joined
// from pieces that do not hold the key. Strict, so that no page function can reach a caller's
// arguments through `caller`.
(function () {
  'use strict';
  const invokeKey = __TEMPLATE_invoke_key__;
  const ipcAddress = __TEMPLATE_ipc_address__;

  // `callOf(f)(thisValue, ...args)` is `f.call(thisValue, ...args)` without asking the page's
  // `Function.prototype.call` later.
  const callOf = Function.prototype.bind.bind(Function.prototype.call);
  const ownFetch = window.fetch;
  const fetchOf = callOf(ownFetch);
  const OwnHeaders = window.Headers;
  const setHeader = callOf(OwnHeaders.prototype.set);
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const slice = callOf(String.prototype.slice);
  // The message channel is the engine's on WebKitGTK, there before any script. On the Edge web
  // view it is a script of its own, whose order among the document's scripts the engine does not
  // promise; then the first call over the channel takes it, fixed on the window by then.
  let channel = window.ipc;
  let postToChannel = channel ? callOf(channel.postMessage) : null;

  let schemeFailed = false;

  // A payload of bytes travels as it is; anything else as JSON, with the page's binary and Map
  // values turned into something JSON can carry. A plain array goes as JSON too: handed to fetch
  // as a body it would arrive as the text "1,2,3", and over the message channel it is JSON anyway.
  // Only page values go through here, never the key.
  function processIpcMessage(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    const data = stringify(payload, (_key, value) => {
      if (value instanceof Map) return Object.fromEntries(value.entries());
      if (value instanceof Uint8Array) return Array.from(value);
      if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
      if (
        value !== null &&
        typeof value === 'object' &&
        typeof value.__VELTO_TO_IPC_KEY__ === 'function'
      ) {
        return value.__VELTO_TO_IPC_KEY__();
      }
      return value;
    });
    return { contentType: 'application/json', data };
  }

  function readAnswer(response, target) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    const body =
      type === 'application/json'
        ? response.json()
        : type === 'text/plain'
          ? response.text()
          : response.arrayBuffer();
    return body.then((value) => [target, value]);
  }

  function sendOverScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const pageHeaders = new OwnHeaders((options && options.headers) || {});
    setHeader(pageHeaders, 'Content-Type', contentType);
    setHeader(pageHeaders, 'Velto-Callback', callback);
    setHeader(pageHeaders, 'Velto-Error', error);
    // The key goes into a record without a prototype, never into a Headers object: fetch reads
    // a Headers object through its iterator, which the page can replace.
    const headers = { __proto__: null };
    for (const [name, value] of pageHeaders) headers[name] = value;
    headers['velto-invoke-key'] = invokeKey;
    const init = { __proto__: null, method: 'POST', body: data, headers };
    fetchOf(window, ipcAddress + encode(cmd), init)
      .then((response) => {
        const target = response.headers.get('Velto-Response') === 'ok' ? callback : error;
        return readAnswer(response, target);
      })
      // Only a failed request or a failed read falls back; a callback that throws must not make
      // the same call run a second time.
      .then(
        ([target, value]) => window.__VELTO_INTERNALS__.runCallback(target, value),
        (reason) => {
          console.warn('[Velto] the ipc scheme failed; this page uses the message channel from now on', reason);
          schemeFailed = true;
          sendOverChannel(message);
        },
      );
  }

  // The JSON text of the call with the key as one more member, joined by hand: the pieces are
  // page values alone, and a string is the only thing the key meets.
  function sendOverChannel(message) {
    const { cmd, callback, error, payload, options } = message;
    const pieces = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: schemeFailed },
      payload,
    }).data;
    // `pieces` is an object's JSON text with at least the five members above: "{" + members + "}".
    const text = '{"__VELTO_INVOKE_KEY__":' + stringify(invokeKey) + ',' + slice(pieces, 1);
    if (!postToChannel) {
      channel = window.ipc;
      postToChannel = callOf(channel.postMessage);
    }
    postToChannel(channel, text);
  }

  Object.defineProperty(window.__VELTO_INTERNALS__, 'postMessage', {
    value: function postMessage(message) {
      if (schemeFailed) sendOverChannel(message);
      else sendOverScheme(message);
    },
  });
})();
