// Lets a test drive this page: the test queues steps on the server (/next), the page runs them
// one at a time and reports each outcome (/report). It also notes whether the bridge gave up the
// private scheme for the message channel, and the presses on the page.
(function () {
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const realFetch = window.fetch.bind(window);
  const realIpc = window.ipc;
  // The key is the tests' known one (app_harness.hpp): the bridge keeps the real one from every
  // page object, this page's wrappers included. `fallbacks` counts the call script's word that
  // the private scheme failed and the message channel takes over.
  const seen = { invokeKey: 'e2e.known-invoke/key', fallbacks: 0, presses: 0 };
  window.__harness = seen;
  // The page's own fetch and channel, for tests that send what the bridge's call script never
  // would; not enumerable, so that the record a test reads stays as it was.
  Object.defineProperty(seen, 'pageFetch', { value: realFetch });
  Object.defineProperty(seen, 'pageIpc', { value: realIpc });

  // A small report is sent with keepalive, so that a step which navigates away (a reload, say)
  // still has its outcome delivered instead of cancelled by the unload.
  function report(body) {
    const text = JSON.stringify({ page, ...body });
    return realFetch('/report', { method: 'POST', body: text, keepalive: text.length < 32768 });
  }
  window.__report = report;

  const realWarn = console.warn;
  console.warn = function (...args) {
    if (typeof args[0] === 'string' && args[0].startsWith('[Velto] the ipc scheme failed')) {
      seen.fallbacks++;
    }
    return realWarn.apply(console, args);
  };
  // Presses reach the page's own listeners before the drag-region script stops them.
  window.addEventListener('mousedown', () => seen.presses++, true);

  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function run(step) {
    if (step.type === 'invoke') {
      return window.__VELTO_INTERNALS__.invoke(step.cmd, step.payload, step.options);
    }
    return new AsyncFunction(step.code)();
  }

  async function serve() {
    // The last step taken: a poll the engine drops loses its answer, so the server keeps each
    // step until a poll names it here.
    let taken = 0;
    for (;;) {
      let step;
      try {
        const response = await realFetch('/next?page=' + page + '&after=' + taken);
        if (response.status !== 200) continue;
        step = await response.json();
        taken = step.id;
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        continue;
      }
      let outcome;
      try {
        const value = await run(step);
        outcome = { ok: true, value: value === undefined ? null : value };
      } catch (error) {
        outcome = { ok: false, error: typeof error === 'string' ? error : String(error) };
      }
      // Not awaited: a top-level navigation that starts meanwhile, even one that is then held,
      // leaves a keepalive report's promise unsettled, and the page must go on serving.
      report({ kind: 'result', id: step.id, ...outcome }).catch(() => {});
    }
  }

  window.addEventListener('load', () => {
    report({ kind: 'ready', href: location.href, first: window.__firstScript || null });
    serve();
  });
})();
