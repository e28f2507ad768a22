// Lets the page forget one of its event listeners: its callback and its entry in the record.
(function () {
  const recordName = '__internal_unstable_listeners_object_id__';
  function unregisterListener(event, eventId) {
    const record = window[recordName];
    const listeners = record && Object.hasOwn(record, event) ? record[event] : null;
    if (!listeners || !Object.hasOwn(listeners, eventId)) return;
    window.__VELTO_INTERNALS__.unregisterCallback(listeners[eventId].handlerId);
    delete listeners[eventId];
  }
  Object.defineProperty(window, '__VELTO_EVENT_PLUGIN_INTERNALS__', {
    value: { unregisterListener },
  });
})();
