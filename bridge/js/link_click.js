// Links meant for another tab (target "_blank", or clicked with Ctrl or Shift) go to the system
// browser instead of a new engine window. The answer is not awaited: a refused call only shows in
// the page's console.
(function () {
  const openableProtocols = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  function linkTarget(anchor) {
    const own = anchor.getAttribute('target');
    if (own !== null) return own;
    const base = anchor.ownerDocument.querySelector('base[target]');
    return base ? base.getAttribute('target') : null;
  }

  function linkAddress(anchor) {
    // SVG anchors keep their address in an animated string.
    const href = anchor.href;
    if (typeof href === 'string') return href;
    return href && typeof href.baseVal === 'string' ? href.baseVal : '';
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node instanceof Element && node.nodeName.toUpperCase() === 'A');
    if (!anchor) return;
    const address = linkAddress(anchor);
    if (!address) return;
    if (linkTarget(anchor) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(address, anchor.baseURI);
    } catch {
      return;
    }
    if (!openableProtocols.has(url.protocol)) return;
    event.preventDefault();
    window.__VELTO_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
  });
})();
