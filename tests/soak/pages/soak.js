// The app's stand-in for a long run: while it is loaded it keeps calling the bridge, the way the
// app does (the window commands) and the way a hostile page would (refused commands, calls past
// the call script with broken headers, wrong keys and unreadable messages), opens pop-ups, and
// now and then leaves for another page. Every outcome is checked against what the bridge must
// answer; the counts go to the soak's server every few seconds.
(function () {
  'use strict';
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const realFetch = window.fetch.bind(window);
  const realIpc = window.ipc;
  const realOpen = window.open.bind(window);
  // The key of the soak's build of the program (tests/e2e/app/known_invoke_key.cpp).
  const KEY = 'e2e.known-invoke/key';
  // An answer that has not come by then never will: the call counts as unanswered.
  const PATIENCE_MS = 20000;
  // A call the bridge drops must stay unanswered this long.
  const DROPPED_MS = 3000;

  const counts = { answered: 0, refused: 0, dropped: 0, cancelled: 0, unanswered: 0, unexpected: 0,
    popups: 0 };
  // Navigations of this document begun so far, by the page or by the program. The engine fails
  // the document's requests in flight when one begins, also one the window then holds (a sign-in
  // start, which goes to the browser): such a call counts as cancelled, not as answered wrongly.
  let navigations = 0;
  const unexpected = [];
  let pending = 0;

  function report(body) {
    const text = JSON.stringify({ page, ...body });
    return realFetch('/report', { method: 'POST', body: text, keepalive: true }).catch(() => {});
  }

  function flush() {
    const sent = { ...counts, unexpectedCases: unexpected.splice(0) };
    for (const name of Object.keys(counts)) counts[name] = 0;
    return report({ kind: 'tally', pending, ...sent });
  }

  function note(name, outcome, detail) {
    counts[outcome]++;
    if (outcome === 'unexpected' || outcome === 'unanswered') {
      if (unexpected.length < 20) unexpected.push({ name, outcome, detail: String(detail).slice(0, 300) });
    }
  }

  const invoke = (cmd, payload, options) => window.__VELTO_INTERNALS__.invoke(cmd, payload, options);

  // Settles with what the call's promise did, or with {late: true} when it did not in `wait` ms.
  function within(promise, wait) {
    return Promise.race([
      promise.then((value) => ({ value }), (error) => ({ error: String(error) })),
      new Promise((resolve) => setTimeout(() => resolve({ late: true }), wait)),
    ]);
  }

  const expectValue = (check) => (got) =>
    'value' in got && check(got.value) ? 'answered' : 'unexpected';
  const expectError = (message) => (got) =>
    got.error === message ? 'refused' : 'unexpected';
  const expectNothing = (got) => (got.late ? 'dropped' : 'unexpected');

  function raw(path, headers, body, method = 'POST') {
    const init = { method, headers };
    if (body !== undefined) init.body = body;
    return realFetch('ipc://localhost/' + path, init).then(async (response) => ({
      status: response.status,
      response: response.headers.get('Velto-Response'),
      body: await response.text(),
    }));
  }
  const callHeaders = (more) => ({ 'Content-Type': 'application/json', 'Velto-Callback': '1',
    'Velto-Error': '2', 'Velto-Invoke-Key': KEY, ...more });
  const expectRaw = (status, body) => (got) =>
    'value' in got && got.value.status === status && got.value.body === body ? 'refused' : 'unexpected';

  // A message over the channel with callbacks of its own; settles with the first callback run.
  function message(make) {
    const internals = window.__VELTO_INTERNALS__;
    return new Promise((resolve, reject) => {
      const ok = internals.transformCallback((value) => resolve(value), true);
      const error = internals.transformCallback((value) => reject(value), true);
      realIpc.postMessage(make(ok, error));
    });
  }

  const notAllowed = (key) => 'Command ' + key + ' not allowed by ACL';
  const CASES = [
    // What the app itself does.
    { name: 'is_maximized', run: () => invoke('plugin:window|is_maximized'),
      judge: expectValue((v) => typeof v === 'boolean') },
    { name: 'toggle_maximize', run: () => invoke('plugin:window|toggle_maximize'),
      judge: expectValue((v) => v === null) },
    { name: 'is_maximized by label', run: () => invoke('plugin:window|is_maximized', { label: 'main' }),
      judge: expectValue((v) => typeof v === 'boolean') },
    { name: 'message road', run: () => message((ok, error) => JSON.stringify({
        cmd: 'plugin:window|is_maximized', callback: ok, error, payload: {},
        options: { customProtocolIpcBlocked: true }, __VELTO_INVOKE_KEY__: KEY })),
      judge: expectValue((v) => typeof v === 'boolean') },
    // What the bridge refuses.
    { name: 'unknown window', run: () => invoke('plugin:window|close', { label: 'nobody' }),
      judge: expectError('window not found') },
    { name: 'events', run: () => invoke('plugin:event|listen', { event: 'x', handler: 1 }),
      judge: expectError(notAllowed('plugin:event|listen')) },
    { name: 'opener', run: () => invoke('plugin:opener|open_url', { url: 'https://soak.invalid/' }),
      judge: expectError(notAllowed('plugin:opener|open_url')) },
    { name: 'updater', run: () => invoke('plugin:updater|check'),
      judge: expectError(notAllowed('plugin:updater|check')) },
    { name: 'letter case', run: () => invoke('plugin:window|Minimize'),
      judge: expectError(notAllowed('plugin:window|Minimize')) },
    { name: 'no command', run: () => invoke('plugin:window'),
      judge: expectError(notAllowed('plugin:window')) },
    { name: 'bare key', run: () => invoke('whoami'),
      judge: expectError('Command whoami not found') },
    // What a hostile page sends past the call script.
    { name: 'no key', run: () => raw('plugin%3Awindow%7Cminimize',
        { 'Content-Type': 'application/json', 'Velto-Callback': '1', 'Velto-Error': '2' }, '{}'),
      judge: expectRaw(500, 'missing Velto-Invoke-Key header') },
    { name: 'callback too big', run: () => raw('plugin%3Awindow%7Cis_maximized',
        callHeaders({ 'Velto-Callback': '4294967296' }), '{}'),
      judge: expectRaw(500, 'Velto callback header value must be a numeric string') },
    { name: 'GET', run: () => raw('plugin%3Awindow%7Cis_maximized', {}, undefined, 'GET'),
      judge: expectRaw(405, 'only POST and OPTIONS are allowed') },
    { name: 'broken JSON', run: () => raw('plugin%3Awindow%7Cis_maximized', callHeaders({}), '{"label":'),
      judge: (got) => ('value' in got && got.value.status === 500 ? 'refused' : 'unexpected') },
    { name: 'big body', run: () => raw('plugin%3Awindow%7Cis_maximized', callHeaders({}),
        JSON.stringify({ label: 'main', filler: 'x'.repeat(1 << 20) })),
      judge: (got) => ('value' in got && got.value.status === 200 && got.value.response === 'ok'
        ? 'answered' : 'unexpected') },
    { name: 'wrong key', run: () => raw('plugin%3Awindow%7Cminimize',
        callHeaders({ 'Velto-Invoke-Key': 'wrong-key-wrong-key-' }), '{}'),
      wait: DROPPED_MS, judge: expectNothing },
    { name: 'wrong key message', run: () => message((ok, error) => JSON.stringify({
        cmd: 'plugin:window|minimize', callback: ok, error, payload: {},
        __VELTO_INVOKE_KEY__: 'wrong-key-wrong-key-' })),
      wait: DROPPED_MS, judge: expectNothing },
    { name: 'unreadable message', run: () => new Promise((resolve) => {
        const consoleError = console.error;
        console.error = (...args) => { console.error = consoleError; resolve(args.map(String).join(' ')); };
        realIpc.postMessage('{"cmd": ');
      }),
      judge: expectValue((v) => v.length > 0) },
    // Windows of the engine's and the browser's.
    { name: 'own pop-up', run: () => new Promise((resolve, reject) => {
        const opened = realOpen('/popup.html', 'soak-popup', 'width=400,height=300');
        if (!opened) { reject(new Error('no window')); return; }
        counts.popups++;
        const close = () => { opened.close(); resolve(null); };
        setTimeout(close, 500);
      }),
      judge: expectValue((v) => v === null) },
    { name: 'foreign pop-up', run: () => Promise.resolve(realOpen('https://soak.invalid/popup')),
      judge: expectValue((v) => v === null) },
    { name: 'blank link', run: () => { document.getElementById('blank').click(); return Promise.resolve(null); },
      judge: expectValue((v) => v === null) },
  ];

  async function one(test) {
    const navigationsBefore = navigations;
    pending++;
    let got;
    try {
      got = await within(test.run(), test.wait || PATIENCE_MS);
    } catch (error) {
      got = { error: String(error) };
    }
    pending--;
    if (got.late && !test.wait) {
      note(test.name, 'unanswered', 'no answer in ' + PATIENCE_MS + ' ms');
      return;
    }
    const cancelled = got.error === 'TypeError: Load failed' && navigations !== navigationsBefore;
    const outcome = cancelled ? 'cancelled' : test.judge(got);
    note(test.name, outcome, JSON.stringify(got));
  }

  // Where the page goes now and then: another address of the app, a sign-in start (which the
  // window hands to the browser and stays), a reload.
  const TRIP_EVERY = 40;  // rounds of 250 ms
  const TRIPS = [
    () => location.assign('/?trip=' + Date.now()),
    () => location.assign('/api/auth-bridge/start?to=desktop&from=soak'),
    () => location.reload(),
  ];
  // Not while the driver hands the window a sign-in link: a navigation the page begins then would
  // replace the link's before its document loads, and the link would look lost.
  function trip(which) {
    realFetch('/may-trip', { cache: 'no-store' }).then((answer) => {
      if (!answer.ok) return;
      navigations++;
      TRIPS[which % TRIPS.length]();
    }, () => {});
  }

  window.addEventListener('beforeunload', () => { navigations++; });
  window.addEventListener('pagehide', () => { flush(); });
  // A sign-in link to the address the page is at but for its fragment moves only the fragment.
  window.addEventListener('hashchange', () => report({ kind: 'moved', href: location.href }));
  window.addEventListener('load', () => {
    report({ kind: 'ready', href: location.href });
    document.getElementById('status').textContent = 'running';
    let round = 0;
    setInterval(() => {
      round++;
      one(CASES[round % CASES.length]);
      if (round % 20 === 0) flush();
      // By the clock, not by the page's rounds: a reload starts the rounds again.
      if (round % TRIP_EVERY === 0) trip(Math.floor(Date.now() / (TRIP_EVERY * 250)));
    }, 250);
  });
})();
