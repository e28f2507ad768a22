// Lets a test drive this page: the test queues steps on the server (/next), the page runs them
// one at a time and reports each outcome (/report). It also notes which road every bridge call
// takes (the "ipc" scheme or the message channel) and the invoke key the calls carry, which
// only the bridge's own call script knows.
(function () {
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const realFetch = window.fetch.bind(window);
  const realIpc = window.ipc;
  const seen = { schemeCalls: 0, messageCalls: 0, invokeKey: null, commands: [] };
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

  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.startsWith('ipc:')) return realFetch(input, init);
    seen.schemeCalls++;
    const headers = new Headers((init && init.headers) || {});
    if (headers.has('Velto-Invoke-Key')) seen.invokeKey = headers.get('Velto-Invoke-Key');
    const cmd = decodeURIComponent(url.slice(url.lastIndexOf('/') + 1));
    seen.commands.push(cmd);
    const answer = realFetch(input, init);
    answer.then(
      (response) => report({ kind: 'scheme-answer', cmd, response: response.headers.get('Velto-Response') }),
      (error) => report({ kind: 'scheme-failed', cmd, error: String(error) }),
    );
    return answer;
  };

  Object.defineProperty(window, 'ipc', {
    configurable: true,
    value: {
      postMessage(text) {
        seen.messageCalls++;
        const message = JSON.parse(text);
        seen.invokeKey = message.__VELTO_INVOKE_KEY__;
        seen.commands.push(message.cmd);
        realIpc.postMessage(text);
      },
    },
  });

  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function run(step) {
    if (step.type === 'invoke') {
      return window.__VELTO_INTERNALS__.invoke(step.cmd, step.payload, step.options);
    }
    return new AsyncFunction(step.code)();
  }

  async function serve() {
    for (;;) {
      let step;
      try {
        const response = await realFetch('/next?page=' + page);
        if (response.status !== 200) continue;
        step = await response.json();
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
      await report({ kind: 'result', id: step.id, ...outcome });
    }
  }

  window.addEventListener('load', () => {
    report({ kind: 'ready', href: location.href, first: window.__firstScript || null });
    serve();
  });
})();
