#include "preview/console_bridge_script.hpp"

#include <fmt/core.h>

#include "core/json/writer.hpp"

namespace qz::preview {
namespace console_bridge_script_detail {

constexpr std::string_view kBridge = R"QZJS((function () {
  // The callback token goes into this closure before the page's own scripts
  // run, and so does fetch: a page script can neither read the token nor
  // wrap fetch to see it go out.
  var callbackToken = window.__QZ_CALLBACK_TOKEN;
  delete window.__QZ_CALLBACK_TOKEN;
  var post = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  if (window.__QZ_CONSOLE_BRIDGE) return;
  window.__QZ_CONSOLE_BRIDGE = true;
  window.__QZ_CONSOLE_BUFFER = [];
  window.__QZ_CONSOLE_LOG = [];
  var MAX_ENTRIES = 500, TOOLBAR_HEIGHT = 36, DRAWER_MIN_HEIGHT = 120, DRAWER_DEFAULT_HEIGHT = 200;
  var Z = '2147483646';
  var C = { surface: '#1e1e2e', field: '#2a2a3c', text: '#cdd6f4', muted: '#a6adc8', faint: '#6c7086',
            border: '#45475a', rule: '#313244', row: '#181825', focus: '#89b4fa' };
  var LEVEL_COLORS = { error: '#f38ba8', warn: '#fab387', info: '#89b4fa', log: '#cdd6f4', debug: '#6c7086' };
  var PATHS = { screenshot: '/screenshot', open: '/open', close: '/close', console_to_chat: '/console-to-chat' };
  var own = {};
  var badge = null, list = null, drawer = null, drawerHeight = DRAWER_DEFAULT_HEIGHT;

  function serialize(args) {
    var out = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      try {
        if (a === null) out.push('null');
        else if (a === undefined) out.push('undefined');
        else if (a instanceof Error) out.push(a.stack || a.message || String(a));
        else if (typeof a === 'object') {
          try { out.push(JSON.stringify(a, null, 2)); } catch (e) { out.push(String(a)); }
        } else out.push(String(a));
      } catch (e) { out.push('[unprintable]'); }
    }
    return out.join(' ');
  }
  function push(listName, entry) {
    var l = window[listName];
    l.push(entry);
    while (l.length > MAX_ENTRIES) l.shift();
  }
  function capture(level, args) {
    var entry = { level: level, ts: new Date().toISOString(), msg: serialize(args), url: String(location.href) };
    if (level === 'error') { try { entry.stack = new Error().stack; } catch (e) {} }
    push('__QZ_CONSOLE_BUFFER', entry);
    push('__QZ_CONSOLE_LOG', entry);
    updateConsoleBadge();
    if (window.__QZ_DRAWER_OPEN) renderConsoleEntries();
  }
  ['log', 'warn', 'error', 'info', 'debug'].forEach(function (level) {
    var original = console[level].bind(console);
    console[level] = function () { capture(level, arguments); return original.apply(null, arguments); };
  });
  window.addEventListener('error', function (e) {
    var head = e.error && e.error.name ? e.error.name + ': ' : '';
    capture('error', ['Uncaught ' + head + e.message + ' at ' + e.filename + ':' + e.lineno + ':' + e.colno]);
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    var text = r === undefined || r === null ? 'unknown' : (r.message || String(r));
    capture('error', ['Unhandled Promise Rejection: ' + text]);
  });

  function qzCallbackUrl(path) {
    var port = window.__QZ_CALLBACK_PORT;
    if (!path || !port || !callbackToken || !post) return null;
    return 'http://127.0.0.1:' + port + path;
  }
  function qzSendViaNavigation(message) {
    location.href = 'qz-ipc://action/' + message.action + '?data=' + encodeURIComponent(JSON.stringify(message));
  }
  function qzSendAction(message) {
    var address = qzCallbackUrl(PATHS[message.action]);
    if (!address) { qzSendViaNavigation(message); return; }
    post(address, { method: 'POST', body: JSON.stringify(message),
                    headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + callbackToken } })
      .catch(function () { qzSendViaNavigation(message); });
  }

  function el(tag, id, css, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (css) e.style.cssText = css;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(label, title, onClick) {
    var b = el('button', null, 'min-width:28px;height:24px;padding:0 6px;border:1px solid ' + C.border +
      ';border-radius:4px;background:transparent;color:' + C.text + ';cursor:pointer;font-size:13px;', label);
    b.title = title;
    b.addEventListener('mouseenter', function () { b.style.background = C.border; });
    b.addEventListener('mouseleave', function () { b.style.background = 'transparent'; });
    b.addEventListener('click', function (e) { e.preventDefault(); onClick(); });
    return b;
  }
  function counts() {
    var errors = 0, warnings = 0;
    window.__QZ_CONSOLE_LOG.forEach(function (e) { if (e.level === 'error') errors++; else if (e.level === 'warn') warnings++; });
    return { errors: errors, warnings: warnings };
  }
  function updateConsoleBadge() {
    if (!badge) return;
    var n = counts(), parts = ['\u2630'];
    if (n.errors) parts.push('\u274C ' + n.errors);
    if (n.warnings) parts.push('\u26A0 ' + n.warnings);
    badge.textContent = parts.join(' ');
    var colour = n.errors ? LEVEL_COLORS.error : n.warnings ? LEVEL_COLORS.warn : null;
    badge.style.borderColor = colour || C.border;
    badge.style.color = colour || C.muted;
  }
  function renderConsoleEntries() {
    if (!list) return;
    list.textContent = '';
    window.__QZ_CONSOLE_LOG.forEach(function (e) {
      var colour = LEVEL_COLORS[e.level] || C.text;
      var row = el('div', null, 'padding:2px 8px;border-bottom:1px solid ' + C.row + ';white-space:pre-wrap;');
      var time = String(e.ts).split('T')[1] || ''; time = time.split('.')[0];
      row.appendChild(el('span', null, 'color:' + C.faint + ';margin-right:8px;', time));
      row.appendChild(el('span', null, 'display:inline-block;width:28px;color:' + colour, String(e.level).toUpperCase().slice(0, 3)));
      row.appendChild(el('span', null, 'color:' + colour, e.msg));
      if (e.level === 'error' && e.stack) {
        var stack = el('pre', null, 'display:none;margin:2px 0 0 36px;color:' + C.faint, e.stack);
        var toggle = button('\u25B6', 'Show stack trace', function () {
          var open = stack.style.display === 'none';
          stack.style.display = open ? 'block' : 'none';
          toggle.textContent = open ? '\u25BC' : '\u25B6';
        });
        row.appendChild(toggle);
        row.appendChild(stack);
      }
      list.appendChild(row);
    });
    list.scrollTop = list.scrollHeight;
  }
  function toggleConsoleDrawer() {
    window.__QZ_DRAWER_OPEN = !window.__QZ_DRAWER_OPEN;
    if (!drawer) return;
    if (window.__QZ_DRAWER_OPEN) {
      drawer.style.display = 'flex';
      if (document.body) document.body.style.setProperty('padding-bottom', drawerHeight + 'px', 'important');
      renderConsoleEntries();
    } else {
      drawer.style.display = 'none';
      if (document.body) document.body.style.removeProperty('padding-bottom');
    }
  }
  function sendConsoleToChat() {
    var all = window.__QZ_CONSOLE_LOG;
    var picked = all.filter(function (e) { return e.level === 'error' || e.level === 'warn'; });
    if (!picked.length) picked = all;
    var logs = picked.map(function (e) { return '[' + String(e.level).toUpperCase() + '] ' + e.msg; }).join('\n');
    qzSendAction({ action: 'console_to_chat', logs: logs });
  }

  var moved = typeof WeakSet === 'function' ? new WeakSet() : null, movedList = [];
  function wasMoved(e) { return moved ? moved.has(e) : movedList.indexOf(e) >= 0; }
  function offsetFixedElements() {
    if (!document.body) return;
    var all = document.body.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var e = all[i];
      if (wasMoved(e) || e.id === '__qz_toolbar' || e.id === '__qz_console_drawer' || e.id === '__qz_toolbar_style') continue;
      var s = getComputedStyle(e);
      if ((s.position === 'fixed' || s.position === 'sticky') && s.top === '0px') {
        e.style.setProperty('top', TOOLBAR_HEIGHT + 'px', 'important');
        if (moved) moved.add(e); else movedList.push(e);
      }
    }
  }
  function watchFixedElements() {
    var timer = null;
    setTimeout(function () {
      offsetFixedElements();
      if (typeof MutationObserver !== 'function' || !document.body) return;
      new MutationObserver(function () {
        clearTimeout(timer);
        timer = setTimeout(offsetFixedElements, 200);
      }).observe(document.body, { childList: true, subtree: true });
    }, 500);
  }

  function buildToolbar() {
    var bar = el('div', '__qz_toolbar', 'position:fixed;top:0;left:0;right:0;height:' + TOOLBAR_HEIGHT +
      'px;z-index:' + Z + ';display:flex;align-items:center;gap:4px;padding:0 6px;box-sizing:border-box;background:' +
      C.surface + ';border-bottom:1px solid ' + C.border + ';font:13px system-ui,sans-serif;color:' + C.text);
    bar.appendChild(button('\u2190', 'Back', function () { history.back(); }));
    bar.appendChild(button('\u2192', 'Forward', function () { history.forward(); }));
    bar.appendChild(button('\u21BB', 'Refresh', function () { location.reload(); }));
    var address = el('input', null, 'flex:1;min-width:0;height:24px;padding:0 8px;border:1px solid ' + C.border +
      ';border-radius:4px;background:' + C.field + ';color:' + C.text + ';outline:none;');
    address.value = location.href;
    address.addEventListener('focus', function () { address.select(); address.style.borderColor = C.focus; });
    address.addEventListener('blur', function () { address.style.borderColor = C.border; });
    address.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      var text = address.value.trim();
      if (text && text !== location.href) {
        if (!/^https?:\/\//i.test(text)) text = 'http://' + text;
        try {
          var target = new URL(text);
          if (target.protocol === 'http:' || target.protocol === 'https:') location.href = target.href;
        } catch (err) {}
      }
      address.blur();
    });
    function refreshAddress() { address.value = location.href; }
    window.addEventListener('popstate', refreshAddress);
    window.addEventListener('hashchange', refreshAddress);
    ['pushState', 'replaceState'].forEach(function (name) {
      var original = history[name];
      history[name] = function () { var r = original.apply(this, arguments); refreshAddress(); return r; };
    });
    bar.appendChild(address);
    [['Mobile', 375, 'Mobile (375px)'], ['Tablet', 768, 'Tablet (768px)'], ['Desktop', 0, 'Full width']].forEach(function (p) {
      bar.appendChild(button(p[0], p[2], function () {
        var root = document.documentElement;
        root.style.maxWidth = p[1] ? p[1] + 'px' : '';
        root.style.margin = p[1] ? '0 auto' : '';
      }));
    });
    bar.appendChild(button('\u2197', 'Open in Browser', function () { qzSendAction({ action: 'open', url: location.href }); }));
    bar.appendChild(button('\uD83D\uDCF7', 'Screenshot to Chat', function () { qzSendAction({ action: 'screenshot' }); }));
    badge = button('\u2630', 'Toggle Console', toggleConsoleDrawer);
    bar.appendChild(badge);
    bar.appendChild(button('\u2715', 'Close Preview', function () { qzSendAction({ action: 'close' }); try { window.close(); } catch (e) {} }));
    var style = el('style', '__qz_toolbar_style');
    style.textContent = 'html{padding-top:' + TOOLBAR_HEIGHT + 'px!important;box-sizing:border-box!important;' +
      'scroll-padding-top:' + TOOLBAR_HEIGHT + 'px}body{margin-top:0!important;max-height:calc(100vh - ' +
      TOOLBAR_HEIGHT + 'px)!important}';
    return { bar: bar, style: style };
  }
  function buildDrawer() {
    drawer = el('div', '__qz_console_drawer', 'position:fixed;left:0;right:0;bottom:0;height:' + drawerHeight +
      'px;z-index:' + Z + ';display:none;flex-direction:column;background:' + C.surface + ';color:' + C.text +
      ';border-top:1px solid ' + C.border + ';font:12px ui-monospace,monospace;');
    var handle = el('div', null, 'height:6px;cursor:ns-resize;flex:none;');
    handle.addEventListener('mousedown', function (down) {
      var startY = down.clientY, startHeight = drawerHeight;
      function move(e) {
        var max = window.innerHeight - TOOLBAR_HEIGHT - 40;
        drawerHeight = Math.max(DRAWER_MIN_HEIGHT, Math.min(max, startHeight + (startY - e.clientY)));
        drawer.style.height = drawerHeight + 'px';
        if (window.__QZ_DRAWER_OPEN && document.body) document.body.style.setProperty('padding-bottom', drawerHeight + 'px', 'important');
      }
      function up() { document.removeEventListener('mousemove', move); document.removeEventListener('mouseup', up); }
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    });
    var header = el('div', null, 'display:flex;align-items:center;gap:4px;padding:2px 8px;border-bottom:1px solid ' + C.rule);
    header.appendChild(el('span', null, 'flex:1;color:' + C.muted, 'Console'));
    header.appendChild(button('Clear', 'Clear console', function () {
      window.__QZ_CONSOLE_LOG.length = 0; updateConsoleBadge(); renderConsoleEntries();
    }));
    header.appendChild(button('Copy All', 'Copy all entries', function () {
      var text = window.__QZ_CONSOLE_LOG.map(function (e) {
        return '[' + e.ts + '] [' + String(e.level).toUpperCase() + '] ' + e.msg;
      }).join('\n');
      try { navigator.clipboard.writeText(text).catch(function () {}); } catch (e) {}
    }));
    header.appendChild(button('Send to Chat', 'Send logs to chat input', sendConsoleToChat));
    header.appendChild(button('\u2715', 'Close console', toggleConsoleDrawer));
    list = el('div', null, 'flex:1;overflow:auto;');
    drawer.appendChild(handle);
    drawer.appendChild(header);
    drawer.appendChild(list);
    return drawer;
  }

  function insert() {
    var root = document.documentElement;
    var parts = buildToolbar();
    root.insertBefore(parts.bar, document.body);
    (document.head || root).appendChild(parts.style);
    updateConsoleBadge();
    if (document.readyState === 'complete') watchFixedElements();
    else window.addEventListener('load', watchFixedElements);
    root.appendChild(buildDrawer());
  }
  document.addEventListener('keydown', function (e) {
    if ((e.ctrlKey || e.metaKey) && e.shiftKey && (e.key === 'c' || e.key === 'C')) {
      e.preventDefault();
      toggleConsoleDrawer();
    }
  });
  window.__QZ_DRAWER_OPEN = false;
  if (document.body) insert();
  else document.addEventListener('DOMContentLoaded', insert);
})();
)QZJS";

constexpr std::string_view kPresence =
    "(function () { if (typeof window.__QZ_CONSOLE_BUFFER === 'undefined') window.__QZ_CONSOLE_BRIDGE_REINJECT = true; "
    "return window.__QZ_CONSOLE_BRIDGE_REINJECT === true; })()";

constexpr std::string_view kDrain =
    "(function () { var b = window.__QZ_CONSOLE_BUFFER; if (!b || !b.length) return []; "
    "return b.splice(0, b.length); })()";

std::string reinjection() {
  std::string bridge(kBridge);
  for (auto at = bridge.find(kBridgeInstallGuard); at != std::string::npos; at = bridge.find(kBridgeInstallGuard)) {
    bridge.erase(at, kBridgeInstallGuard.size());
  }
  return "(function () { if (!window.__QZ_CONSOLE_BRIDGE_REINJECT) return false; "
         "delete window.__QZ_CONSOLE_BRIDGE_REINJECT;\n" +
         bridge + "\nreturn true; })()";
}

}  // namespace console_bridge_script_detail

std::string_view console_bridge_script() { return console_bridge_script_detail::kBridge; }

std::string preview_injection_text(std::optional<std::uint16_t> callback_port, std::string_view callback_token) {
  std::string text;
  if (callback_port) {
    text = fmt::format("window.__QZ_CALLBACK_PORT = {};\nwindow.__QZ_CALLBACK_TOKEN = ", *callback_port);
    json::write_escaped_string(text, callback_token);
    text += ";\n";
  }
  text += console_bridge_script_detail::kBridge;
  return text;
}
std::string_view bridge_presence_script() { return console_bridge_script_detail::kPresence; }
std::string_view console_drain_script() { return console_bridge_script_detail::kDrain; }

const std::string& bridge_reinjection_script() {
  static const std::string kScript = console_bridge_script_detail::reinjection();
  return kScript;
}

}  // namespace qz::preview
