// The one door every call goes through. Under the plain page pattern a call goes straight to the
// sender; no other pattern has a sender in this program.
(function () {
  const internals = window.__VELTO_INTERNALS__;
  const pattern = internals.__VELTO_PATTERN__.pattern;
  Object.defineProperty(internals, 'ipc', {
    value: function ipc(message) {
      if (pattern === 'brownfield') {
        internals.postMessage(message);
        return;
      }
      console.error('[Velto] no way to send a call under the page pattern ' + JSON.stringify(pattern));
    },
  });
})();
