// Hands an event the program sends to this page to the page's listeners of that event. The
// program names the listener ids it means; the listener record says which callback each one has.
(function () {
  const recordName = '__internal_unstable_listeners_object_id__';
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData, ids) {
      const record = window[recordName];
      const listeners = record && Object.hasOwn(record, eventData.event) ? record[eventData.event] : null;
      if (!listeners) return;
      for (const id of ids) {
        if (!Object.hasOwn(listeners, id)) continue;
        eventData.id = id;
        window.__VELTO_INTERNALS__.runCallback(listeners[id].handlerId, eventData);
      }
    },
  });
})();
