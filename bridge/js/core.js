// The page's side of a call: callback ids, the promise that `invoke` returns, and the address of
// files served over the program's private schemes.
(function () {
  const internals = window.__VELTO_INTERNALS__;
  // A private scheme's address is addressBefore + scheme name + addressAfter: the engines differ
  // ("http://ipc.localhost/" or "ipc://localhost/").
  const addressBefore = __TEMPLATE_address_before__;
  const addressAfter = __TEMPLATE_address_after__;

  const callbacks = new Map();

  function newCallbackId() {
    const ids = new Uint32Array(1);
    do {
      window.crypto.getRandomValues(ids);
    } while (callbacks.has(ids[0]));
    return ids[0];
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[Velto] no callback with id ${id}; the page was probably reloaded while a call was running`,
      );
    }
  }

  // Calls made before `ipc` exists wait here and leave in their order once it appears.
  const waiting = [];
  let waitTimer = null;

  function send(message) {
    if (internals.ipc) {
      internals.ipc(message);
      return;
    }
    waiting.push(message);
    if (waitTimer !== null) return;
    waitTimer = setInterval(() => {
      if (!internals.ipc) return;
      clearInterval(waitTimer);
      waitTimer = null;
      for (const queued of waiting.splice(0)) internals.ipc(queued);
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        callbacks.delete(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        callbacks.delete(callback);
      }, true);
      send({ cmd, callback, error, payload, options });
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return addressBefore + protocol + addressAfter + encodeURIComponent(filePath);
  }

  const members = {
    invoke,
    transformCallback,
    unregisterCallback,
    runCallback,
    callbacks,
    convertFileSrc,
  };
  for (const [name, value] of Object.entries(members)) {
    Object.defineProperty(internals, name, { value });
  }
})();
