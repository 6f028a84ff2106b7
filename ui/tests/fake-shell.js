// A stand-in for the window shell's page bridge, for tests in a browser or a
// DOM without the shell. Run it before the page's scripts. It installs
// window.__ORVALIS__ exactly as the shell offers it and is steered by
// window.fakeShell, set beforehand:
//   label      the window's label (default "main")
//   replies    name -> value, {error: text} to reject, or a function of the
//              arguments giving a value or a promise; read at each call
//   maximized  what isMaximized() answers
//   drawnInSoftware  whether the window is drawn without a GPU (default
//              false; null leaves it out, as a shell that does not tell)
// It adds to window.fakeShell: calls ({name, args} of every command and window
// operation, in order), listens (event names, in order), emit(event, payload)
// and resize().
(function () {
  'use strict';
  var shell = (window.fakeShell = window.fakeShell || {});
  if (typeof shell.label !== 'string') shell.label = 'main';
  if (!shell.replies) shell.replies = {};
  if (typeof shell.maximized !== 'boolean') shell.maximized = false;
  shell.calls = [];
  shell.listens = [];

  var listeners = [];
  var resizeHandlers = [];

  // Values cross the bridge as JSON text, as they do in the shell.
  function cross(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function crossArgs(args) {
    if (args === undefined) return {};
    if (ArrayBuffer.isView(args)) return args.slice();
    return cross(args);
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var crossed = crossArgs(args);
      shell.calls.push({ name: name, args: crossed });
      var replies = shell.replies || {};
      if (!Object.prototype.hasOwnProperty.call(replies, name)) {
        reject('Command ' + name + ' not found');
        return;
      }
      var reply = replies[name];
      if (reply && typeof reply === 'object' && Object.prototype.hasOwnProperty.call(reply, 'error')) {
        reject(String(reply.error));
        return;
      }
      Promise.resolve(typeof reply === 'function' ? reply(crossed) : reply)
        .then(
          function (value) {
            resolve(cross(value === undefined ? null : value));
          },
          function (error) {
            reject(typeof error === 'string' ? error : String(error));
          },
        )
        .catch(reject);
    });
  }

  function listen(event, handler) {
    shell.listens.push(event);
    var entry = { event: event, handler: handler };
    listeners.push(entry);
    return Promise.resolve(function unlisten() {
      var i = listeners.indexOf(entry);
      if (i !== -1) listeners.splice(i, 1);
    });
  }

  shell.emit = function (event, payload) {
    var text = JSON.stringify(payload === undefined ? null : payload);
    listeners.slice().forEach(function (entry) {
      if (entry.event === event && listeners.indexOf(entry) !== -1) {
        entry.handler({ event: event, payload: JSON.parse(text) });
      }
    });
  };

  shell.resize = function () {
    resizeHandlers.slice().forEach(function (handler) {
      handler();
    });
  };

  function resizable() {
    return shell.label !== 'boot' && shell.label !== 'updater';
  }

  function op(name, effect) {
    return function () {
      shell.calls.push({ name: 'window:' + name, args: {} });
      return Promise.resolve(effect ? effect() : null);
    };
  }

  var win = {
    label: shell.label,
    drawnInSoftware: shell.drawnInSoftware === true,
    minimize: op('minimize'),
    close: op('close'),
    startDragging: op('startDragging'),
    toggleMaximize: op('toggleMaximize', function () {
      if (resizable()) {
        shell.maximized = !shell.maximized;
        setTimeout(shell.resize, 0);
      }
      return null;
    }),
    isMaximized: op('isMaximized', function () {
      return shell.maximized;
    }),
    onResized: function (handler) {
      resizeHandlers.push(handler);
      return Promise.resolve(function unlisten() {
        var i = resizeHandlers.indexOf(handler);
        if (i !== -1) resizeHandlers.splice(i, 1);
      });
    },
  };
  if (shell.drawnInSoftware === null) delete win.drawnInSoftware;
  window.__ORVALIS__ = { invoke: invoke, listen: listen, window: win };

  // Drag regions: a primary press on the marked element itself (not a child)
  // moves the window at click count 1 and toggles maximise at count 2.
  document.addEventListener(
    'mousedown',
    function (e) {
      var t = e.target;
      if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-drag-region')) return;
      if (e.detail === 1) win.startDragging();
      else if (e.detail === 2) {
        if (resizable()) win.toggleMaximize();
      }
    },
    true,
  );
})();
