// Lets the page mark parts of its own title bar as the place to move the window from, with the
// attribute "data-velto-drag-region": "" or "true" for presses on that element itself, "deep" for
// presses anywhere inside it, "false" to keep an area (and everything around it) from dragging.
(function () {
  const attribute = 'data-velto-drag-region';
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set([
    'button',
    'link',
    'menuitem',
    'tab',
    'checkbox',
    'radio',
    'switch',
    'option',
  ]);

  function isClickable(element) {
    if (clickableTags.has(element.tagName)) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    return clickableRoles.has(element.getAttribute('role'));
  }

  function pressDrags(event) {
    for (const element of event.composedPath()) {
      if (!(element instanceof HTMLElement)) continue;
      const value = element.getAttribute(attribute);
      if (value === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (value === '' || value === 'true') return element === event.target;
      // "deep" drags; "false" and any value we do not know keep the press for the page.
      return value === 'deep';
    }
    return false;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!pressDrags(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    window.__VELTO_INTERNALS__.invoke(
      event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging',
    );
  });
})();
