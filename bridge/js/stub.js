// Runs first in every top-level document: marks the page as running inside the desktop program
// and makes sure the bridge object exists before the other bridge scripts extend it.
(function () {
  Object.defineProperty(window, 'isVelto', { value: true });
  if (!window.__VELTO_INTERNALS__) {
    Object.defineProperty(window, '__VELTO_INTERNALS__', { value: { plugins: {} } });
  }
})();
