// The page pattern the bridge runs under, frozen all the way down so that no page script can
// switch the bridge to another pattern.
(function () {
  function deepFreeze(value) {
    if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const member of Object.values(value)) deepFreeze(member);
    }
    return value;
  }
  Object.defineProperty(window.__VELTO_INTERNALS__, '__VELTO_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__),
  });
})();
