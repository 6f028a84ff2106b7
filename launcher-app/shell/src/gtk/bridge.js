// The page bridge, run in the top frame of every launcher window before the
// page's own scripts. The shell puts the window's label in place of LABEL,
// whether the window is drawn without compositing, as it is without a GPU
// (true or false), in place of SOFTWARE, and the window's key in place of
// KEY: the handler is reachable from every frame of the page, and only
// messages that carry the key, which no other frame ever sees, are answered.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvalis;
  if (!channel || window.__ORVALIS__) return;
  var label = LABEL;
  var software = SOFTWARE;
  var key = KEY;
  // Taken now, so that nothing a frame swaps in later ever sees the key.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  // Every call crosses as JSON text; the reply is {"ok":VALUE} or {"err":TEXT}.
  function send(message) {
    message.key = key;
    return post(stringify(message)).then(function (text) {
      var reply = parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok;
    }, function (error) {
      throw typeof error === 'string' ? error : String(error && error.message ? error.message : error);
    });
  }

  function base64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  function invoke(name, args) {
    try {
      if (ArrayBuffer.isView(args)) {
        var view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        return send({ invoke: String(name), bytes: base64(view) });
      }
      return send({ invoke: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  var listeners = [];
  function listen(event, handler) {
    var entry = { event: String(event), handler: handler };
    listeners.push(entry);
    return Promise.resolve(function unlisten() {
      var i = listeners.indexOf(entry);
      if (i !== -1) listeners.splice(i, 1);
    });
  }

  // One event to its listeners, payload as JSON text: each listener gets a
  // payload of its own, and one that throws keeps the others from nothing.
  function dispatch(event, text) {
    var current = listeners.slice();
    for (var i = 0; i < current.length; i++) {
      var entry = current[i];
      if (entry.event !== event || listeners.indexOf(entry) === -1) continue;
      try {
        entry.handler({ event: event, payload: parse(text) });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  // The shell delivers events here: one, or a frame's worth in one call as
  // [name, text, name, text, ...] in the order they were sent.
  Object.defineProperty(window, '__ORVALIS_EVENT__', { value: dispatch });
  Object.defineProperty(window, '__ORVALIS_EVENTS__', {
    value: function (list) {
      for (var i = 0; i + 1 < list.length; i += 2) dispatch(list[i], list[i + 1]);
    },
  });

  function op(name) {
    return function () {
      return send({ window: name });
    };
  }

  var resizeHandlers = [];
  window.addEventListener('resize', function () {
    resizeHandlers.slice().forEach(function (handler) {
      handler();
    });
  });

  var win = Object.freeze({
    label: label,
    // Drawn without a GPU, every frame costs the processor: a page keeps its
    // motion to a few frames a second then.
    drawnInSoftware: software,
    minimize: op('minimize'),
    close: op('close'),
    startDragging: op('startDragging'),
    toggleMaximize: op('toggleMaximize'),
    isMaximized: op('isMaximized'),
    onResized: function (handler) {
      resizeHandlers.push(handler);
      return Promise.resolve(function unlisten() {
        var i = resizeHandlers.indexOf(handler);
        if (i !== -1) resizeHandlers.splice(i, 1);
      });
    },
  });
  Object.defineProperty(window, '__ORVALIS__', {
    value: Object.freeze({ invoke: invoke, listen: listen, window: win }),
  });

  // Drag regions: a primary press on the marked element itself (not a child)
  // moves the window at click count 1 and toggles maximise at count 2 on
  // resizable windows. The shell starts the move only once the pointer moves
  // with the button held, so that a second press still reaches the page.
  var resizable = label === 'main';
  document.addEventListener(
    'mousedown',
    function (e) {
      var t = e.target;
      if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-drag-region')) return;
      if (e.detail === 1) win.startDragging().catch(function () {});
      else if (e.detail === 2 && resizable) win.toggleMaximize().catch(function () {});
    },
    true,
  );
})();
