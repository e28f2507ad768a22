// 1,000 sequential calls of one command through the page bridge, after a warm-up (on the message
// channel page the warm-up also takes the one failed try of the private scheme).
window.addEventListener('load', async () => {
  const invoke = window.__VELTO_INTERNALS__.invoke;
  for (let i = 0; i < 50; i++) await invoke('plugin:window|is_maximized');
  const start = performance.now();
  for (let i = 0; i < 1000; i++) await invoke('plugin:window|is_maximized');
  const ms = performance.now() - start;
  fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'roundtrip', ms }) });
});
