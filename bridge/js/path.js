// The platform's path separator and list delimiter, for the page's path helpers.
(function () {
  Object.defineProperty(window.__VELTO_INTERNALS__.plugins, 'path', {
    value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ },
  });
})();
