// Runs the document-start scripts the Windows program registered with the stand-in engine (as
// stand_in_program.cpp saved them) in node, on a top-level document and on a sub-frame's, each
// time in the reverse of their registration order: the engine promises none. The top document
// must get the whole bridge working over the engine's message channel, the sub-frame the channel
// alone, a top document at about:blank (the window's own page) nothing; no piece may throw.
// Driven by stand_in_program_test.sh:
//   node document_scripts.js <script-001.js> <script-002.js> ...
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const scripts = process.argv.slice(2).map((file) => fs.readFileSync(file, 'utf8')).reverse();

function documentOf(topLevel, address = 'http://127.0.0.1/') {
  const errors = [];
  const posted = [];
  const page = {
    console: {
      warn() {},
      error: (...args) => errors.push(args.map(String).join(' ')),
      log() {},
    },
    crypto: globalThis.crypto,
    Headers,
    setInterval,
    clearInterval,
    addEventListener() {},
    location: { href: address, protocol: new URL(address).protocol },
    document: { addEventListener() {} },
    HTMLElement: class {},
    Element: class {},
    // The engine's channel, there before any script.
    chrome: { webview: { postMessage: (text) => posted.push(JSON.parse(text)) } },
    // This page's policy blocks the private scheme: calls take the message channel.
    fetch: () => Promise.reject(new TypeError('blocked by the page policy')),
  };
  page.window = page;
  page.top = topLevel ? page : {};
  vm.createContext(page);
  for (const script of scripts) vm.runInContext(script, page);
  return { page, errors, posted };
}

async function main() {
  const top = documentOf(true);
  assert.deepEqual(top.errors, []);
  assert.equal(typeof top.page.ipc.postMessage, 'function');
  assert.equal(Object.isFrozen(top.page.ipc), true);
  assert.equal(top.page.isVelto, true);
  assert.equal(top.page.zentikDesktop.frame, 'windows');
  assert.equal(top.page.__VELTO_INTERNALS__.metadata.currentWindow.label, 'main');
  // The call script took the channel the message-channel piece made before it.
  const call = top.page.__VELTO_INTERNALS__.invoke('plugin:window|is_maximized');
  for (let i = 0; i < 50 && top.posted.length === 0; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(top.posted.length, 1);
  assert.equal(top.posted[0].cmd, 'plugin:window|is_maximized');
  call.catch(() => {});

  const frame = documentOf(false);
  assert.deepEqual(frame.errors, []);
  assert.equal(typeof frame.page.ipc.postMessage, 'function');
  assert.equal(frame.page.__VELTO_INTERNALS__, undefined);
  assert.equal(frame.page.zentikDesktop, undefined);
  assert.equal(frame.page.isVelto, undefined);

  // The window's own unreachable page (NavigateToString, at about:blank) gets none of it.
  const own = documentOf(true, 'about:blank');
  assert.deepEqual(own.errors, []);
  assert.equal(own.page.ipc, undefined);
  assert.equal(own.page.__VELTO_INTERNALS__, undefined);
  assert.equal(own.page.zentikDesktop, undefined);
  assert.equal(own.page.isVelto, undefined);
  console.log(`the ${scripts.length} scripts work in either order, on the top document and a ` +
              'frame, and leave an about:blank top document alone');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
