// Run by the program when it has registered a page listener: puts the listener into the page's
// record, creating the record and the event's entry on first use.
(function () {
  const recordName = '__internal_unstable_listeners_object_id__';
  const event = __TEMPLATE_event__;
  if (!window[recordName]) {
    Object.defineProperty(window, recordName, { value: Object.create(null) });
  }
  const record = window[recordName];
  if (!record[event]) {
    Object.defineProperty(record, event, { value: Object.create(null) });
  }
  Object.defineProperty(record[event], __TEMPLATE_listener_id__, {
    value: { target: __TEMPLATE_target__, handlerId: __TEMPLATE_handler_id__ },
    configurable: true,
  });
})();
