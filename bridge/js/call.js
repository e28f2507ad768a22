// Sends the page's calls to the program: over the private "ipc" scheme while that works in this
// page, and over the web view's message channel once it has failed. The invoke key lives only in
// this closure; no object of the page can read it.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const ipcAddress = __TEMPLATE_ipc_address__;

  let schemeFailed = false;

  // A payload of bytes travels as it is; anything else as JSON, with the page's binary and Map
  // values turned into something JSON can carry. A plain array goes as JSON too: handed to fetch
  // as a body it would arrive as the text "1,2,3", and over the message channel it is JSON anyway.
  function processIpcMessage(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    const data = JSON.stringify(payload, (_key, value) => {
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
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Velto-Callback', callback);
    headers.set('Velto-Error', error);
    headers.set('Velto-Invoke-Key', invokeKey);
    fetch(ipcAddress + encodeURIComponent(cmd), { method: 'POST', body: data, headers })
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

  function sendOverChannel(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: schemeFailed },
      payload,
      __VELTO_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  Object.defineProperty(window.__VELTO_INTERNALS__, 'postMessage', {
    value: function postMessage(message) {
      if (schemeFailed) sendOverChannel(message);
      else sendOverScheme(message);
    },
  });
})();
