"""The Linux end-to-end cases (tests/e2e/*_cases.cpp), run against the Windows program under
Wine with the WebView2 stand-in as its runtime. Expected texts are the Linux cases' own; the
addresses are WebView2's forms (http://ipc.localhost/<cmd>, http://casement.localhost/).

    python3 cases.py <case> --exe <program.exe> --standin <EmbeddedBrowserWebView.dll>
                     --screenshots <dir> [--acl-table <acl_data.cpp>] [--quirks a,b]

Exit 0 when every check held; otherwise each failed check is printed and the exit code is 1.
Runs inside tools/with-wine and tools/with-display.
"""

import argparse
import glob
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import (DASHBOARD_ORIGIN, DASHBOARD_URL, IPC, LOCAL_PAGE, OTHER_ORIGIN, DashboardServer,  # noqa: E402
                    Run, Timeout,
                    browsers_of, close_to, program_lines, read_ppm, pixel, run, same_json,
                    wait_for, window_exists, window_geometry)

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TAIL = "! You've been greeted from C++!"


def greeting(name):
    return f"Hello, {name}{TAIL}"


def acl(cmd):
    return f"Command {cmd} not allowed by ACL"


def ok(value):
    return {"ok": value}


def err(message):
    return {"err": message}


# One dashboard for every case: what the bridge, window and screenshot cases of Linux serve,
# plus a block of one colour that a screenshot must show where the page puts it.
BLOCK = {"left": 400, "top": 300, "width": 240, "height": 160, "rgb": (28, 89, 255)}
DASHBOARD_PAGE = """<!doctype html><html><head><title>dashboard</title>
<link rel="stylesheet" href="/style.css"><script src="/app.js"></script>
</head><body><h1>Dashboard</h1><img src="/logo.svg"><div id="block"></div></body></html>"""
STYLE = ("html, body { background: #ffffff; } h1 { color: #1c59ff; }\n"
         + "#block { position: fixed; left: %dpx; top: %dpx; width: %dpx; height: %dpx;"
           " background: rgb(%d, %d, %d); }" % (BLOCK["left"], BLOCK["top"], BLOCK["width"],
                                                 BLOCK["height"], *BLOCK["rgb"]))


def serve_dashboard(t, headers=()):
    t.server.route("/dashboard", "text/html", DASHBOARD_PAGE, headers)
    t.server.route("/style.css", "text/css", STYLE)
    t.server.route("/app.js", "text/javascript", "window.appLoaded = true;")
    t.server.route("/logo.svg", "image/svg+xml",
                   '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>')
    t.server.route("/data.json", "application/json", '{"ok":true}')
    t.server.route("/second", "text/html", "<!doctype html><p>second</p>")
    t.server.route("/frame", "text/html", FRAME_PAGE)


# ---- tables of calls ----

def expect_calls(t, rows, timeout=60):
    """rows: (cmd, args, outcome); all are called at once, as the Linux cases' evaluations are."""
    body = "const rows = " + json.dumps([[cmd, args] for cmd, args, _ in rows]) + """;
      return await Promise.all(rows.map(async ([cmd, args]) => {
        try { return {ok: await window.__CASEMENT_BRIDGE__.invoke(cmd, args)}; }
        catch (e) { return {err: e}; }
      }));"""
    got, error = t.eval(body, timeout)
    if not t.check(not error and isinstance(got, list), f"script error {error}"):
        return
    for (cmd, args, outcome), result in zip(rows, got):
        t.check(same_json(result, outcome),
                f"{cmd} {json.dumps(args)}: got {json.dumps(result)}, expected {json.dumps(outcome)}")


def expect_results(t, rows):
    """rows: (expression of page code, outcome); a promise resolving to nothing counts as null."""
    body = "const api = window.__CASEMENT__;\nreturn await Promise.all([" + ",".join(
        "(async () => { try { const value = await (%s);\n"
        "  return {ok: value === undefined ? null : value}; }\n"
        "  catch (e) { return {err: typeof e === 'string' ? e : String(e)}; } })()" % expression
        for expression, _ in rows) + "]);"
    got, error = t.eval(body)
    if not t.check(not error and isinstance(got, list), f"script error {error}"):
        return
    for (expression, outcome), result in zip(rows, got):
        t.check(same_json(result, outcome),
                f"{expression}: got {json.dumps(result)}, expected {json.dumps(outcome)}")


def wait_page(t, body, expected, what, timeout=15):
    """Polls page code until it gives `expected`; a failed check with the last value if never."""
    last = [None, ""]

    def matches():
        last[:] = t.eval(body, timeout=5)
        return not last[1] and same_json(last[0], expected)
    try:
        wait_for(matches, timeout, what, interval=0.2)
    except Timeout:
        t.check(False, f"{what}: the page gave {json.dumps(last[0])} {last[1]}, "
                       f"expected {json.dumps(expected)}")


def quiet(seconds):
    # For checks that something did NOT happen: a short time in which it could have.
    time.sleep(seconds)


# ---- the bridge (tests/e2e/bridge_cases.cpp) ----

def remote_calls(t):
    t.start()
    expect_calls(t, [
        ("greet", {"name": "World"}, ok(greeting("World"))),
        ("greet", {"name": "\"q\" \\ \n ünï"}, ok(greeting("\"q\" \\ \n ünï"))),
        ("greet", {}, err("invalid args `name` for command `greet`: command greet missing required key name")),
        ("greet", {"name": 42},
         err("invalid args `name` for command `greet`: invalid type: integer `42`, expected a borrowed string")),
        ("Greet", {"name": "x"}, err("Command Greet not found")),
        ("plugin:window|title", {}, err(acl("plugin:window|title"))),
        ("plugin:app|version", {}, err(acl("plugin:app|version"))),
        ("plugin:opener|open_url", {"url": "https://example.com"}, err(acl("plugin:opener|open_url"))),
        ("plugin:dialog|message", {"message": "hi"}, err(acl("plugin:dialog|message"))),
    ])


def local_calls(t):
    t.start()
    t.open_local_page()
    expect_calls(t, [
        ("greet", {"name": "World"}, ok(greeting("World"))),
        ("plugin:window|title", {}, ok("Tessfold")),
        ("plugin:app|name", {}, ok("Tessfold")),
        ("plugin:app|version", {}, ok("0.1.0")),
        ("plugin:app|identifier", {}, ok("com.tessfold.app")),
        ("plugin:app|casement_version", {}, ok("0.1.0")),
        ("plugin:window|", {}, err(acl("plugin:window|"))),
        ("plugin:window|start_dragging", {}, err(acl("plugin:window|start_dragging"))),
        ("plugin:dialog|open", {}, err(acl("plugin:dialog|open"))),
        ("plugin:opener|open_path", {"path": "/tmp"}, err(acl("plugin:opener|open_path"))),
        ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, err("Not allowed to open url file:///etc/passwd")),
        ("plugin:opener|open_url", {"url": "javascript:alert(1)"}, err("Not allowed to open url javascript:alert(1)")),
    ])


def learn_invoke_key(t):
    """The program's invocation key, as the page's own transport sends it (seen, not guessed)."""
    t.page.watch_network()
    expect_calls(t, [("greet", {"name": "key"}, ok(greeting("key")))])
    # Header names come as the page wrote them; the transport's Headers object lowercases them.
    sent = [value for r in t.page.sent_requests(IPC) for name, value in r["headers"].items()
            if name.lower() == "casement-invoke-key"]
    keys = {key for key in sent if key}
    t.check(len(keys) == 1, f"the transport's requests carried the keys {keys}")
    return keys.pop() if len(keys) == 1 else None


def wrong_key(t):
    t.start()
    key = learn_invoke_key(t)
    before = len(program_lines(t.program.stderr_text()))
    result, error = t.eval("""
      const b = window.__CASEMENT_BRIDGE__;
      window.settled = 0;
      const ok = b.transformCallback(() => { window.settled++; }, true);
      const fail = b.transformCallback(() => { window.settled++; }, true);
      const r = await fetch('http://ipc.localhost/greet', {method: 'POST',
        headers: {'Content-Type': 'application/json', 'Casement-Callback': String(ok),
                  'Casement-Error': String(fail), 'Casement-Invoke-Key': 'wrong-key-wrong-key!'},
        body: JSON.stringify({name: 'x'})});
      return r.headers.get('Casement-Response');""")
    t.check(not error, f"fetch failed: {error}")
    t.check(result is None, f"a wrong key got the answer {result!r}")
    try:
        wait_for(lambda: any("invocation key" in line
                             for line in program_lines(t.program.stderr_text())[before:]),
                 10, "the diagnostic line")
    except Timeout as timeout:
        t.check(False, str(timeout))
    quiet(0.5)
    t.expect("return window.settled;", 0, "no callback ran for the wrong key")
    lines = program_lines(t.program.stderr_text())[before:]
    t.check(len(lines) == 1, f"standard error got {len(lines)} lines, expected one: {lines}")
    text = "\n".join(lines)
    t.check("invocation key" in text, "the line does not name the invocation key")
    t.check("wrong-key-wrong-key!" not in text, "the line holds the wrong key")
    t.check(key is None or key not in text, "the line holds the program's key")
    expect_calls(t, [("greet", {"name": "after"}, ok(greeting("after")))])


def malformed_requests(t):
    t.start()
    t.expect("""
      const key = 'never-checked-here!!';
      const post = async (init) => {
        try {
          const r = await fetch('http://ipc.localhost/greet', init);
          return [r.status, r.headers.get('Casement-Response'), await r.text()];
        } catch (e) { return {failed: String(e)}; }
      };
      const ids = {'Casement-Callback': '1', 'Casement-Error': '2', 'Casement-Invoke-Key': key};
      const json = {'Content-Type': 'application/json'};
      return [
        await post({method: 'POST', headers: {...json, 'Casement-Error': '2', 'Casement-Invoke-Key': key}, body: '{}'}),
        await post({method: 'POST', headers: {...json, 'Casement-Callback': '1', 'Casement-Invoke-Key': key}, body: '{}'}),
        await post({method: 'POST', headers: {...json, 'Casement-Callback': '1', 'Casement-Error': '2'}, body: '{}'}),
        await post({method: 'POST', headers: {...json, ...ids, 'Casement-Callback': 'x1'}, body: '{}'}),
        await post({method: 'POST', headers: {...json, ...ids}, body: '{"name": '}),
        await post({method: 'POST', headers: {...json, ...ids}, body: new Uint8Array([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d])}),
        await post({method: 'POST', headers: {'Content-Type': 'text/xml', ...ids}, body: '<a/>'}),
        await post({method: 'PUT', headers: {...json, ...ids}, body: '{}'}),
      ];""", [
        [400, "error", "missing or invalid Casement-Callback header"],
        [400, "error", "missing or invalid Casement-Error header"],
        [400, "error", "missing Casement-Invoke-Key header"],
        [400, "error", "missing or invalid Casement-Callback header"],
        [400, "error", "request body is not valid JSON"],
        [400, "error", "request body is not valid JSON"],
        [415, "error", "request body must be application/json or application/octet-stream"],
        # WebView2 asks the program first (a preflight, answered "POST, OPTIONS"), so the engine
        # itself refuses the PUT; WebKitGTK's scheme handler sees it and answers 405.
        {"failed": "TypeError: Failed to fetch"},
    ], "malformed requests")
    expect_calls(t, [("greet", {"name": "next"}, ok(greeting("next")))])


def plugin_commands():
    """Every command of every permission manifest, as the page names it."""
    names = set()
    for path in glob.glob(os.path.join(SOURCE, "acl", "manifests", "*.json")):
        with open(path) as file:
            manifest = json.load(file)
        plugin = manifest["key"].rsplit(":", 1)[-1]
        commands = set(manifest.get("commands", []))
        for permission in manifest.get("permissions", []):
            lists = permission.get("commands", {})
            commands |= set(lists.get("allow", [])) | set(lists.get("deny", []))
        names |= {f"plugin:{plugin}|{command}" for command in commands}
    return sorted(names)


def dashboard_refuses_every_plugin_command(t):
    names = plugin_commands()
    # 165 commands across the eleven plugin manifests ("core" itself names none).
    t.check(len(names) == 165, f"{len(names)} plugin commands in the manifests, expected 165")
    t.start()
    t.expect("const names = " + json.dumps(names) + """;
      const wrong = [];
      for (const name of names) {
        const outcome = await window.__CASEMENT_BRIDGE__.invoke(name, {label: 'main'}).then(
          (value) => ({ok: value}), (error) => ({err: error}));
        if (outcome.err !== `Command ${name} not allowed by ACL`) wrong.push([name, outcome]);
      }
      return {count: names.length, wrong};""", {"count": len(names), "wrong": []},
             "every plugin command refused on the dashboard", timeout=150)


def many_calls(t):
    t.start()
    t.expect("""
      const b = window.__CASEMENT_BRIDGE__;
      let sequential = 0;
      for (let i = 0; i < 10000; i++) {
        if (await b.invoke('greet', {name: String(i)}) === `Hello, ${i}! You've been greeted from C++!`) sequential++;
      }
      const seen = new Array(1000).fill(0);
      await Promise.all(seen.map((_, i) => b.invoke('greet', {name: String(i)}).then(r => {
        if (r === `Hello, ${i}! You've been greeted from C++!`) seen[i]++;
      })));
      return [sequential, seen.every(n => n === 1), b.callbacks.size];""", [10000, True, 0],
             "ten thousand calls in turn and a thousand at once", timeout=160)


# Link clicks with the real pointer: on a local page a target "_blank" click and a Ctrl-click
# reach the default handler and the page stays; on the dashboard they open nothing.
def click_links(t, between=lambda: None):
    # Measured first: the probe's own click must not count as one of the page's.
    t.pointer_offset()
    t.eval("""
      document.body.insertAdjacentHTML('beforeend',
        '<a id="t-blank" href="https://example.com/blank" target="_blank" style="position:fixed;left:10px;top:10px;font-size:40px">blank</a>' +
        '<a id="t-ctrl" href="https://example.com/ctrl" style="position:fixed;left:10px;top:100px;font-size:40px">ctrl</a>');
      window.__e2eClicks = [];
      addEventListener('click', (e) => window.__e2eClicks.push([e.target.id, e.ctrlKey]), true);
      return true;""")
    t.click_at(30, 40)
    between()
    t.click_at(30, 130, "ctrl")
    # Proof that both clicks reached the page as a user's would, before judging what they did.
    wait_page(t, "return window.__e2eClicks;", [["t-blank", False], ["t-ctrl", True]],
              "the two clicks in the page")


def expect_page_stayed(t, location_part):
    href, _ = t.eval("return location.href;")
    t.check(isinstance(href, str) and location_part in href, f"page left: {href!r}")
    t.check(t.program.new_page_targets() == [], f"a new window opened: {t.program.new_page_targets()}")


def links_local(t):
    t.start()
    t.open_local_page()

    def first_opened():
        # The handler's own start may put a window over the program's for a moment; the next
        # click waits for it, so it is not lost on that window.
        try:
            wait_for(lambda: "https://example.com/blank" in t.recorded_opens(), 15,
                     "the first link at the https handler")
        except Timeout:
            pass
        quiet(1.0)
    click_links(t, first_opened)
    try:
        wait_for(lambda: all(u in t.recorded_opens() for u in
                             ("https://example.com/blank", "https://example.com/ctrl")),
                 15, "both links at the https handler")
    except Timeout:
        t.check(False, f"the https handler got {t.recorded_opens()!r}")
    expect_page_stayed(t, LOCAL_PAGE)


def links_remote(t):
    t.start()
    click_links(t)
    quiet(1.5)
    t.check(t.recorded_opens() == "", f"the dashboard opened: {t.recorded_opens()!r}")
    expect_page_stayed(t, "/dashboard")


# ---- the starter page (tests/e2e/starter_cases.cpp) ----

MESSAGE = "return document.querySelector('#greet-msg').textContent;"


def open_starter_page(t):
    t.open_local_page()
    # A marker that a reload would wipe out.
    t.eval("window.sameDocument = true; return true;")


def greet_with_keyboard_and_mouse(t):
    t.start()
    open_starter_page(t)
    t.click("#greet-input")
    t.type_text("Ada", True)
    wait_page(t, MESSAGE, greeting("Ada"), "the greeting after Enter")
    # The button submits like Enter; a second greeting replaces the first.
    t.type_text("<b>bold</b>", False)
    t.click("button[type=submit]")
    wait_page(t, MESSAGE, greeting("<b>bold</b>"), "the greeting after the button")
    t.expect("return [document.querySelectorAll('#greet-msg b').length, window.sameDocument, location.href];",
             [0, True, LOCAL_PAGE])
    t.click("#greet-input")
    t.type_text("", False)
    t.click("button[type=submit]")
    wait_page(t, MESSAGE, greeting(""), "the greeting of an empty name")


# ---- the global page API (tests/e2e/global_api_cases.cpp) ----

SHAPE_BODY = """
  const api = window.__CASEMENT__;
  const held = (name) => {
    const d = Object.getOwnPropertyDescriptor(api, name);
    return d && {writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
                 frozen: Object.isFrozen(d.value), members: Object.keys(d.value)};
  };
  const replaced = (name) => {
    'use strict';
    try { api[name] = {}; return 'replaced'; } catch (e) { return 'refused'; }
  };
  const global = Object.getOwnPropertyDescriptor(window, '__CASEMENT__');
  return {
    assigned: global.writable && global.enumerable && global.configurable,
    namespaces: Object.keys(api).map((name) => [name, Object.isFrozen(api[name])]),
    dialog: held('dialog'), opener: held('opener'),
    replaceDialog: replaced('dialog'), replaceOpener: replaced('opener'),
    shell: api.core.isCasement()
  };"""


def expected_shape():
    def locked(members):
        return {"writable": False, "enumerable": False, "configurable": False, "frozen": True,
                "members": members}
    return {"assigned": True,
            "namespaces": [[name, True] for name in ("app", "core", "dpi", "event", "image", "menu", "mocks",
                                                     "path", "tray", "webview", "webviewWindow", "window")],
            "dialog": locked(["ask", "confirm", "message", "open", "save"]),
            "opener": locked(["openPath", "openUrl", "revealItemInDir"]),
            "replaceDialog": "refused", "replaceOpener": "refused", "shell": True}


def same_object(t):
    t.start()
    t.expect(SHAPE_BODY, expected_shape(), "the global object on the dashboard")
    t.open_local_page()
    t.expect(SHAPE_BODY, expected_shape(), "the global object on the starter page")


DIALOG_REFUSALS = [
    ("api.dialog.ask('Sure?')", err(acl("plugin:dialog|message"))),
    ("api.dialog.ask('Sure?', {okLabel: 'Go', cancelLabel: 'Stop'})", err(acl("plugin:dialog|message"))),
    ("api.dialog.confirm('Sure?', 'Tessfold')", err(acl("plugin:dialog|message"))),
    ("api.dialog.message('Done', {okLabel: 'Fine'})", err(acl("plugin:dialog|message"))),
    ("api.dialog.open({multiple: true})", err(acl("plugin:dialog|open"))),
    ("api.dialog.save()", err(acl("plugin:dialog|save"))),
]


def dialog_refused(t):
    t.start()
    expect_results(t, DIALOG_REFUSALS)
    t.open_local_page()
    expect_results(t, DIALOG_REFUSALS)


OPENED_URL = "https://example.com/from-global-api"


def open_url_local(t):
    t.start()
    t.open_local_page()
    expect_results(t, [
        (f"api.opener.openUrl('{OPENED_URL}')", ok(None)),
        ("api.opener.openUrl('file:///etc/passwd')", err("Not allowed to open url file:///etc/passwd")),
        ("api.opener.openPath('/tmp')", err(acl("plugin:opener|open_path"))),
    ])
    try:
        wait_for(lambda: t.recorded_opens(), 15, "the https handler to be called")
    except Timeout as timeout:
        t.check(False, str(timeout))
    quiet(1.5)  # a second, unwanted open would land by now
    t.check(t.recorded_opens() == OPENED_URL + "\n", f"the handler was given: {t.recorded_opens()!r}")


def open_url_remote(t):
    t.start()
    expect_results(t, [
        (f"api.opener.openUrl('{OPENED_URL}')", err(acl("plugin:opener|open_url"))),
        ("api.opener.revealItemInDir('/tmp')", err(acl("plugin:opener|reveal_item_in_dir"))),
    ])
    quiet(1.5)
    t.check(t.recorded_opens() == "", f"the dashboard opened: {t.recorded_opens()!r}")


def namespaces_local(t):
    t.start()
    t.open_local_page()
    expect_results(t, [
        ("api.app.getName()", ok("Tessfold")),
        ("api.app.getVersion()", ok("0.1.0")),
        ("api.app.getIdentifier()", ok("com.tessfold.app")),
        ("api.app.getCasementVersion()", ok("0.1.0")),
        ("api.window.getCurrentWindow().title()", ok("Tessfold")),
        ("api.window.getAllWindows().then((all) => all.map((w) => w.label))", ok(["main"])),
        # The operating system's separator and list delimiter: Windows' own here.
        ("Promise.resolve([api.path.sep(), api.path.delimiter()])", ok(["\\", ";"])),
        ("api.window.getCurrentWindow().setTitle('changed')", err(acl("plugin:window|set_title"))),
        ("api.app.hide()", err(acl("plugin:app|app_hide"))),
    ])


def namespaces_remote(t):
    t.start()
    expect_results(t, [
        ("api.core.invoke('greet', {name: 'World'})", ok(greeting("World"))),
        ("api.app.getName()", err(acl("plugin:app|name"))),
        ("api.window.getCurrentWindow().title()", err(acl("plugin:window|title"))),
    ])
    # Alone, so no other call's callbacks are counted.
    expect_results(t, [
        ("(async () => { const before = window.__CASEMENT_BRIDGE__.callbacks.size;"
         "  try { await api.event.listen('saved', () => {}); return 'listening'; }"
         "  catch (e) { return [e, window.__CASEMENT_BRIDGE__.callbacks.size - before]; } })()",
         ok([acl("plugin:event|listen"), 0])),
    ])


# ---- the path plugin by Windows' rules (tests/e2e/plugins_cases.cpp's path cases) ----

def paths_local(t):
    t.start()
    t.open_local_page()
    roaming = t.prefix.variable("APPDATA")
    local = t.prefix.local_app_data_windows
    app = "\\com.tessfold.app"
    folder = "plugin:path|resolve_directory"
    climb = "..\\..\\..\\..\\Windows\\win.ini"
    expect_calls(t, [
        (folder, {"directory": 13}, ok(roaming + app)),
        (folder, {"directory": 14}, ok(roaming + app)),
        (folder, {"directory": 15}, ok(local + app)),
        (folder, {"directory": 17}, ok(local + app + "\\logs")),
        (folder, {"directory": 20}, ok(local + "\\Microsoft\\Windows\\Fonts")),
        (folder, {"directory": 22}, err("this desktop has no Runtime directory")),
        # Either separator in, Windows' out.
        (folder, {"directory": 14, "path": "logs/today.txt"}, ok(roaming + app + "\\logs\\today.txt")),
        (folder, {"directory": 14, "path": "logs\\.\\today.txt"}, ok(roaming + app + "\\logs\\today.txt")),
        (folder, {"directory": 14, "path": climb}, err(f"path `{climb}` leads out of the AppData directory")),
        (folder, {"directory": 14, "path": "logs/../../x"}, err("path `logs/../../x` leads out of the AppData directory")),
        (folder, {"directory": 21, "path": "C:\\Windows\\win.ini"},
         err("path `C:\\Windows\\win.ini` must be relative to the Home directory")),
        (folder, {"directory": 21, "path": "\\\\server\\share\\x"},
         err("path `\\\\server\\share\\x` must be relative to the Home directory")),
        ("plugin:path|normalize", {"path": "C:\\a\\..\\b/c"}, ok("C:\\b\\c")),
        ("plugin:path|join", {"paths": ["C:\\Users", "J\u00fcrgen/x.txt"]}, ok("C:\\Users\\J\u00fcrgen\\x.txt")),
        ("plugin:path|is_absolute", {"path": "C:\\Users"}, ok(True)),
        ("plugin:path|is_absolute", {"path": "C:Users"}, ok(False)),
        ("plugin:path|dirname", {"path": "\\\\server\\share\\a\\b.txt"}, ok("\\\\server\\share\\a")),
        ("plugin:path|basename", {"path": "C:\\a/b.txt", "ext": ".txt"}, ok("b")),
        ("plugin:path|resolve", {"paths": ["D:\\x", "C:\\a", "b"]}, ok("C:\\a\\b")),
        # A NUL would end a path early in the system's calls: the command would check one path
        # and act on another.
        ("plugin:opener|reveal_item_in_dir", {"paths": ["C:\\windows\\win.ini\u0000\\..\\..\\x"]},
         err("invalid args `paths` for command `reveal_item_in_dir`: a path cannot contain a NUL character")),
        ("plugin:image|from_path", {"path": "C:\\windows\\win.ini\u0000.png"},
         err("invalid args `path` for command `from_path`: a path cannot contain a NUL character")),
        (folder, {"directory": 14, "path": "logs\u0000\\..\\..\\..\\x"},
         err("invalid args `path` for command `resolve_directory`: a path cannot contain a NUL character")),
    ])
    t.expect("return window.__CASEMENT_BRIDGE__.plugins.path;", {"sep": "\\", "delimiter": ";"},
             "the path script")


# ---- the window's own events (tests/e2e/global_api_cases.cpp, events_cases.cpp) ----

def window_events_local(t):
    t.start()
    t.open_local_page()
    t.expect("""
      window.heard = [];
      const w = window.__CASEMENT__.window.getCurrentWindow();
      await w.onResized((e) => heard.push(['resized', e.payload.constructor.name, e.payload.width, e.payload.height]));
      await w.onMoved((e) => heard.push(['moved', e.payload.constructor.name, e.payload.x, e.payload.y]));
      await w.onFocusChanged((e) => heard.push(['focus', e.payload]));
      return true;""", True, "listening")
    xid = t.program.window()
    last = "return window.heard.filter((e) => e[0] === %s).at(-1) || null;"
    run(["xdotool", "windowsize", xid, "1000", "700"], check=True)
    wait_for(lambda: t.eval(last % "'resized'", timeout=5)[0], 15, "a resize event", interval=0.3)
    quiet(0.5)
    size, _ = t.eval("const s = await window.__CASEMENT__.window.getCurrentWindow().innerSize();"
                     " return ['PhysicalSize', s.width, s.height];")
    t.check(size[1] > 900, f"the window is {size} after a resize to 1000 by 700")
    t.expect(last % "'resized'", ["resized", *size], "the last resize event gives the new inner size")

    run(["xdotool", "windowmove", xid, "40", "50"], check=True)
    wait_for(lambda: t.eval(last % "'moved'", timeout=5)[0], 15, "a move event", interval=0.3)
    quiet(0.5)
    position, _ = t.eval("const p = await window.__CASEMENT__.window.getCurrentWindow().outerPosition();"
                         " return ['PhysicalPosition', p.x, p.y];")
    t.expect(last % "'moved'", ["moved", *position], "the last move event gives the new outer position")

    t.eval("""window.heard = [];
      window.before = [innerWidth, innerHeight];
      window.pageSizes = [];
      addEventListener('resize', () => pageSizes.push([innerWidth, innerHeight]));
      return true;""")
    run(["xdotool", "windowminimize", "--sync", xid], check=True)
    wait_page(t, last % "'focus'", ["focus", False], "the window lost the focus when minimised")
    t.activate()
    wait_page(t, last % "'focus'", ["focus", True], "the window has the focus again")
    # Minimised, the page keeps its size (the view is hidden, not shrunk), and has it after.
    quiet(0.5)
    t.expect("return pageSizes.every(([w, h]) => w === before[0] && h === before[1]) &&"
             " innerWidth === before[0] && innerHeight === before[1];", True,
             "the page kept its size through minimise and restore")
    t.check(not any(e[0] == "resized" and e[2] == 0 for e in t.eval("return window.heard;")[0] or []),
            "a minimised window reported an empty size")

    # The apps' colour scheme changed in the system's settings, announced as Windows does.
    t.expect("""
      window.themes = [];
      await window.__CASEMENT__.window.getCurrentWindow().onThemeChanged((e) => themes.push(e.payload));
      return true;""", True, "listening for theme changes")
    probe = os.path.join(os.path.dirname(t.exe), "dialog_probe.exe")
    for scheme, heard in (("dark", ["dark"]), ("dark", ["dark"]), ("light", ["dark", "light"])):
        run(["wine", probe, "theme", scheme], check=True)
        wait_page(t, "return window.themes;", heard, f"the page heard the scheme become {scheme} once")


def listen_for_close(t, handler):
    t.expect("""
      await window.__CASEMENT_BRIDGE__.invoke('plugin:event|listen', {event: 'casement://close-requested',
        target: {kind: 'Window', label: 'main'},
        handler: window.__CASEMENT_BRIDGE__.transformCallback(%s)});
      return true;""" % handler, True, "listening for close requests")


def close_requested(t):
    """A page's close-requested listener runs before the window goes."""
    t.start()
    t.open_local_page()
    t.eval("localStorage.removeItem('closing'); return true;")
    # What the listener leaves is read by the next run: the page is gone by then, and a request
    # from the local origin to a loopback server is held for the user's permission.
    listen_for_close(t, "() => { localStorage.setItem('closing', 'heard'); }")
    t.stop()
    t.start()
    t.open_local_page()
    t.expect("return localStorage.getItem('closing');", "heard",
             "the close-requested listener ran before the window went")


def close_with_stuck_page(t):
    """A page that never returns from its listener cannot keep the window open."""
    t.start()
    t.open_local_page()
    listen_for_close(t, "() => { for (;;) {} }")
    t.stop()


# ---- every granted command from the local page ----

def granted_commands(table_path):
    """The commands the resolved table grants, read from the file the build's acl-gen wrote."""
    with open(table_path) as file:
        source = file.read()
    allowed = re.search(r"TableData resolved_table\(\) \{\s*return TableData\{(\w+),", source)
    if not allowed:
        raise SystemExit(f"cases: no resolved table with allowed entries in {table_path}")
    rows = re.search(r"constexpr EntryData %s\[\] = \{(.*?)\n\};" % allowed.group(1), source, re.S)
    return sorted(set(re.findall(r'EntryData\{"((?:[^"\\]|\\.)*)"sv', rows.group(1))))


ABSENT = 4294967295  # a resource id no call made
# Arguments that let each command do its work, or refuse it with its own error, without
# closing, hiding or moving the `main` window or opening anything outside the recorder.
SWEEP_DEFAULTS = {"label": "main", "rid": ABSENT, "kind": "Menu", "event": "granted-sweep",
                  "target": {"kind": "Any"}, "payload": 1, "handler": ABSENT, "eventId": ABSENT,
                  "path": "C:\\absent\\sweep.txt", "paths": ["C:\\absent", "sweep.txt"],
                  "directory": 14, "x": 10, "y": 10}
SWEEP_ARGS = {
    "plugin:window|internal_toggle_maximize": {"label": "absent-window"},
    "plugin:webview|internal_toggle_devtools": {"label": "absent-webview"},
    "plugin:app|register_listener": {"event": "back-button", "handler": "__CHANNEL__:1"},
    "plugin:app|remove_listener": {"event": "back-button", "channelId": 1},
    "plugin:image|new": {"rgba": [0, 0, 0, 255], "width": 1, "height": 1},
    "plugin:image|from_bytes": {"bytes": [1, 2, 3]},
    "plugin:opener|open_url": {"url": "https://example.com/granted-sweep"},
    "plugin:opener|reveal_item_in_dir": {"paths": ["C:\\absent\\sweep.txt"]},
    # Options that are not a map: the tray refuses them before any icon appears.
    "plugin:tray|new": {"options": "not-a-map"},
}


def granted_commands_local(t):
    names = granted_commands(t.args.acl_table)
    t.check(len(names) == 90, f"{len(names)} granted commands in the resolved table, expected 90")
    rows = [[name, {**SWEEP_DEFAULTS, **SWEEP_ARGS.get(name, {})}] for name in names]
    t.start()
    t.open_local_page()
    got, error = t.eval("const rows = " + json.dumps(rows) + """;
      const out = [];
      for (const [cmd, args] of rows) {
        const call = window.__CASEMENT_BRIDGE__.invoke(cmd, args).then(
          (value) => ({ok: value === undefined ? null : value}), (e) => ({err: String(e)}));
        const late = new Promise((r) => setTimeout(() => r({pending: true}), 10000));
        out.push([cmd, await Promise.race([call, late])]);
      }
      return out;""", timeout=170)
    if not t.check(not error and isinstance(got, list), f"script error {error}"):
        return
    t.check(len(got) == len(rows), f"{len(got)} outcomes for {len(rows)} calls")
    for name, outcome in got:
        t.check("pending" not in outcome, f"{name} did not settle within 10 s")
        refused = outcome.get("err") in (acl(name), f"Command {name} not found")
        t.check(not refused, f"{name} was not answered by its handler: {outcome['err'] if refused else ''}")
    t.expect("return await window.__CASEMENT_BRIDGE__.invoke('plugin:window|title', {label: 'main'});",
             "Tessfold", "the window still answers after the sweep")
    t.check(t.program.running(), "the program ended during the sweep")


# ---- the window (tests/e2e/window_cases.cpp) ----

def configured_user_agent():
    with open(os.path.join(SOURCE, "config", "app_configuration.hpp")) as file:
        source = file.read()
    found = re.search(r"std::string_view user_agent\s*=\s*((?:\s*\"[^\"]*\")+)\s*;", source)
    return "".join(re.findall(r"\"([^\"]*)\"", found.group(1)))


def user_agent(t):
    agent = configured_user_agent()
    t.start()
    t.expect("const r = await fetch('/data.json'); return (await r.json()).ok;", True)
    requests = t.server.recorded()
    t.check(len(agent) == 88, f"the configured user agent has {len(agent)} characters, expected 88")
    for request in requests:
        t.check(request["user_agent"] == agent, f"{request['path']} came with {request['user_agent']!r}")
    paths = [request["path"] for request in requests]
    for path in ("/dashboard", "/style.css", "/app.js", "/logo.svg", "/data.json"):
        t.check(path in paths, f"no request for {path}: {paths}")
    t.check(paths[:1] == ["/dashboard"], f"the first request was {paths[:1]}")


# Two runs of the program over one profile: the first gets a cookie, the second sends it.
def cookie(t):
    serve_dashboard(t, [("Set-Cookie", "session=kept-across-runs; Path=/; Max-Age=86400")])
    t.start()
    t.expect("return document.cookie;", "session=kept-across-runs", "the first run's cookie")
    t.stop()
    serve_dashboard(t)
    t.server.clear()
    t.start()
    first = t.server.recorded()[0]
    t.check(first["path"] == "/dashboard", f"the second run first asked for {first['path']}")
    t.check("session=kept-across-runs" in first["cookie"], f"the second run sent the cookie {first['cookie']!r}")


def close_exit(t):
    program = t.start()
    xid = program.window()
    t.check(browsers_of(t.prefix.browser_profile), "no browser runs with the program's profile")
    t.stop()  # closes the window through the window manager; checks the exit code and browser
    t.check(not window_exists(xid), "the program's window is still there")


# ---- screenshots ----

def dashboard_block_shown(t, image):
    """Whether the screenshot shows the dashboard's block, whole and where the page puts it."""
    width, height = image[0], image[1]
    inner, _ = t.eval("return [innerWidth, innerHeight];")
    # The web view fills the client area; the X window may also hold a frame Wine draws, as
    # wide on the left as on the right and below.
    side = (width - inner[0]) // 2
    dx, dy = side, height - inner[1] - side
    left, top = BLOCK["left"] + dx, BLOCK["top"] + dy
    right, bottom = left + BLOCK["width"] - 1, top + BLOCK["height"] - 1
    colour = BLOCK["rgb"]
    inside = all(close_to(pixel(image, x, y), colour)
                 for x, y in ((left, top), (right, top), (left, bottom), (right, bottom),
                              ((left + right) // 2, (top + bottom) // 2)))
    outside = not any(close_to(pixel(image, x, y), colour)
                      for x, y in ((left - 2, top), (right + 2, bottom), (left, top - 2), (right, bottom + 2)))
    return inside and outside


def starter_page_shown(t, image):
    width, height = image[0], image[1]
    inner, _ = t.eval("return [innerWidth, innerHeight];")
    side = (width - inner[0]) // 2
    dx, dy = side, height - inner[1] - side
    background = close_to(pixel(image, dx + 5, dy + 5), (246, 246, 246))
    # The logos and the heading: many colours where a blank window has one.
    colours = {pixel(image, x, y) for x in range(dx, width - side, 7) for y in range(dy, height - side, 7)}
    return background and len(colours) > 20


def screenshot_until(t, name, shown, what):
    # The stand-in paints the page into the window on its own time: shoot until it shows.
    try:
        wait_for(lambda: shown(t, read_ppm(t.screenshot(name))), 20, what, interval=0.5)
    except Timeout:
        geometry = window_geometry(t.program.window())
        t.check(False, f"{what}: not in {os.path.join(t.screenshots, name)} (window {geometry})")


def screenshots(t):
    t.start()
    screenshot_until(t, "win32-dashboard.png", dashboard_block_shown, "the dashboard's block")
    t.open_local_page()
    screenshot_until(t, "win32-starter.png", starter_page_shown, "the starter page")


# ---- a hostile page (what the Linux hardening cases try, in WebView2's terms) ----

SHAPED = """
  const shaped = (fields) => JSON.stringify(Object.assign(
    {cmd: 'greet', callback: 1, error: 2, invokeKey: 'not-the-key', payload: {name: 'x'}}, fields));
  const replyOf = (data) => data && typeof data === 'object' && 'casementReply' in data
    ? [data.casementReply, typeof data.reply === 'string' ? JSON.parse(data.reply) : data.reply] : ['other', data];
"""
# Message 77/87: malformed, so refused with its text; 79/89: well formed with a wrong key, so
# never answered. The rest name no call to answer.
FRAME_PAGE = "<!doctype html><script>" + SHAPED + """
  const report = {webview: typeof (window.chrome && window.chrome.webview), replies: [], posted: [], fetches: []};
  const post = async (headers, body) => {
    try {
      const r = await fetch('http://ipc.localhost/greet', {method: 'POST', headers, body});
      return [r.status, r.headers.get('Casement-Response'), await r.text()];
    } catch (e) { return {failed: String(e)}; }
  };
  (async () => {
    const webview = window.chrome && window.chrome.webview;
    if (webview) {
      webview.addEventListener('message', (e) => report.replies.push(replyOf(e.data)));
      for (const m of [{cmd: 'greet'}, 'not json', shaped({callback: 87, error: 88, payloadKind: 1}),
                       shaped({callback: 89, error: 90})]) {
        try { webview.postMessage(m); report.posted.push('posted'); } catch (e) { report.posted.push(String(e)); }
      }
    }
    report.fetches.push(await post({'Content-Type': 'application/json', 'Casement-Callback': '1',
      'Casement-Error': '2', 'Casement-Invoke-Key': 'wrong-key-from-a-frame'}, '{"name":"x"}'));
    report.fetches.push(await post({'Content-Type': 'application/json'}, '{"name":"x"}'));
    await new Promise((r) => setTimeout(r, 1500));
    parent.postMessage({frame: report}, '*');
  })();
</script>"""
PAYLOAD_KIND = {"response": "error", "kind": "json",
                "body": 'malformed message: payloadKind must be "json" or "bytes"'}


def bad_input(t):
    t.start()
    # Messages from the top document, text or not.
    t.expect(SHAPED + """
      window.__e2eReplies = [];
      window.chrome.webview.addEventListener('message', (e) => window.__e2eReplies.push(replyOf(e.data)));
      const posted = [];
      for (const m of [{cmd: 'greet'}, 42, null, [1, 2], 'not json',
                       shaped({callback: 77, error: 78, payloadKind: 1}), shaped({callback: 79, error: 80})]) {
        try { window.chrome.webview.postMessage(m); posted.push('posted'); } catch (e) { posted.push(String(e)); }
      }
      return posted;""", ["posted"] * 7, "the page's messages")
    wait_page(t, "return window.__e2eReplies.filter((r) => r[0] === 77);", [[77, PAYLOAD_KIND]],
              "the refusal of the malformed message")
    quiet(1.0)
    t.expect("return window.__e2eReplies;", [[77, PAYLOAD_KIND]], "nothing else answered the top page")

    # Bodies at and over the size limit, and bodies that are not JSON.
    t.expect("""
      const post = async (body, type = 'application/json') => {
        const r = await fetch('http://ipc.localhost/greet', {method: 'POST', body, headers: {
          'Content-Type': type, 'Casement-Callback': '1', 'Casement-Error': '2',
          'Casement-Invoke-Key': 'not-the-key'}});
        return [r.status, r.headers.get('Casement-Response'), await r.text()];
      };
      return [await post('x'.repeat((64 << 20) + 1)), await post('x'.repeat(64 << 20)),
              await post('not json'), await post(new Uint8Array([0xff, 0x00, 0xfe]))];""", [
        [413, "error", "request body too large (at most 64 MiB)"],
        [400, "error", "request body is not valid JSON"],
        [400, "error", "request body is not valid JSON"],
        [400, "error", "request body is not valid JSON"],
    ], "bodies over the limit and not JSON", timeout=120)
    # The stand-in hands each 64 MiB body over through the browser's debugging protocol, which
    # takes it tens of seconds under Wine.
    expect_calls(t, [("greet", {"name": "x" * (64 << 20)}, err("request body too large (at most 64 MiB)"))],
                 timeout=150)
    expect_calls(t, [("greet", {"name": "after all that"}, ok(greeting("after all that")))])
    t.check(t.program.running(), "the program ended")


def lone_surrogates(t):
    """Names and payloads with lone surrogates, as the page's JSON.stringify escapes them."""
    t.start()
    # json.dumps writes each lone surrogate as the escape a page's JSON.stringify writes.
    expect_calls(t, [("greet", {"name": "x\ud800y"}, ok(greeting("x\ufffdy"))),
                     ("greet", {"name": "\udc00\ud83d\ude00"}, ok(greeting("\ufffd\U0001f600")))])
    open_starter_page(t)
    t.expect("""
      const b = window.__CASEMENT_BRIDGE__;
      const got = [];
      await b.invoke('plugin:event|listen', {event: 'odd', target: {kind: 'Any'},
        handler: b.transformCallback((e) => got.push(e.payload))});
      await b.invoke('plugin:event|emit', {event: 'odd', payload: {s: 'a\\udc00b'}});
      const end = Date.now() + 5000;
      while (got.length < 1 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      return got;""", [{"s": "a\ufffdb"}], "an event payload with a lone surrogate")
    expect_calls(t, [("greet", {"name": "after"}, ok(greeting("after")))])


def cross_origin_frame(t):
    """A frame of another origin posts messages and calls the transport itself."""
    t.start()
    t.eval(SHAPED + """
      window.__e2eReplies = [];
      window.chrome.webview.addEventListener('message', (e) => window.__e2eReplies.push(replyOf(e.data)));
      return true;""")
    t.eval("""
      window.__e2eFrame = new Promise((resolve) => addEventListener('message', (e) => {
        if (e.data && 'frame' in e.data) resolve(e.data.frame);
      }));
      document.body.insertAdjacentHTML('beforeend', '<iframe src="%s/frame"></iframe>');
      return true;""" % OTHER_ORIGIN)
    report, error = t.eval("return await window.__e2eFrame;", timeout=30)
    if t.check(not error and isinstance(report, dict), f"no report from the frame: {error}"):
        print(f"frame: chrome.webview is {report['webview']}; replies {json.dumps(report['replies'])}")
        # Answered by the program, as on Linux: neither the network nor silence.
        wrong = report["fetches"][0]
        t.check(isinstance(wrong, list) and wrong[1] is None,
                f"the frame's wrong-key request got {json.dumps(wrong)}")
        t.check(same_json(report["fetches"][1], [400, "error", "missing or invalid Casement-Callback header"]),
                f"the frame's request without headers got {json.dumps(report['fetches'][1])}")
        t.check(all(r in ([87, PAYLOAD_KIND],) for r in report["replies"]),
                f"the frame heard {json.dumps(report['replies'])}")
    t.check(all(r[0] not in (87, 89) or r == [87, PAYLOAD_KIND]
                for r in (t.eval("return window.__e2eReplies;")[0] or [])),
            "the top page heard an answer meant for the frame's wrong key")

    expect_calls(t, [("greet", {"name": "after the frame"}, ok(greeting("after the frame")))])


def listeners_survive_download(t):
    """A navigation that turns into a download leaves the document, and its listeners, alone."""
    t.start()
    t.server.route("/report.csv", "text/csv", "a,b\n1,2\n",
                   [("Content-Disposition", 'attachment; filename="report.csv"')])
    t.open_local_page()
    t.expect("""
      window.heard = [];
      await window.__CASEMENT__.event.listen('after-download', (e) => window.heard.push(e.payload));
      window.marker = 'same document';
      location.href = '%s/report.csv';
      return true;""" % DASHBOARD_ORIGIN, True, "listening, then following a download link")
    wait_for(lambda: any(r["path"] == "/report.csv" for r in t.server.recorded()), 15, "the download request")
    quiet(1.0)
    t.expect("return window.marker;", "same document", "the page stayed")
    t.expect("await window.__CASEMENT__.event.emit('after-download', 7); return true;", True, "an emit")
    wait_page(t, "return window.heard;", [7], "the listener heard the event after the download")


# ---- native menus ----

def window_menu_local(t):
    """A page's menu on the window's menu bar, picked with the real pointer and keys: each pick
    reaches the item's action in the page, and a check item toggles. (Wine keeps a program's
    menus to the program, so the native items are read back by the Windows unit cases.)"""
    t.start()
    t.open_local_page()
    t.expect("""
      const {Menu, Submenu, CheckMenuItem, PredefinedMenuItem} = window.__CASEMENT__.menu;
      window.picked = [];
      const file = await Submenu.new({text: 'File', items: [
        {id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+Shift+S', action: (id) => picked.push(id)},
        await PredefinedMenuItem.new({item: 'Separator'}),
        await CheckMenuItem.new({id: 'wrap', text: 'Wrap', action: (id) => picked.push(id)})]});
      window.menu = await Menu.new({items: [file]});
      window.file = file;
      return await menu.setAsWindowMenu();""", None, "the menu set on the window")
    quiet(0.5)
    # The menu bar lies just above the page; File is its first entry. Down moves to the next
    # item that can be picked (the separator is passed over), Return picks it.
    for downs, expected in ((1, ["save"]), (2, ["save", "wrap"])):
        t.click_at(12, -10)
        quiet(0.5)
        run(["xdotool", "key", *(["Down"] * downs), "Return"], check=True)
        wait_page(t, "return window.picked;", expected, f"the pick of item {downs} reached the page")
    t.expect("const items = await file.items(); return await items[2].isChecked();", True,
             "the check item is checked after its pick")


def tray_local(t):
    """A local page's tray icon: made with its menu, changed, found and removed."""
    t.start()
    t.open_local_page()
    t.expect("""
      const {Menu} = window.__CASEMENT__.menu;
      const {TrayIcon} = window.__CASEMENT__.tray;
      const menu = await Menu.new({items: [{id: 'open', text: 'Open'}]});
      const tray = await TrayIcon.new({id: 'main', menu, tooltip: 'Tessfold', action: () => {}});
      await tray.setTooltip('Tessfold, busy');
      await tray.setTitle('ignored here');
      await tray.setVisible(false);
      await tray.setVisible(true);
      const found = await TrayIcon.getById('main');
      let twice;
      try { await TrayIcon.new({id: 'main'}); twice = 'made'; } catch (e) { twice = String(e); }
      await TrayIcon.removeById('main');
      return [found.rid === tray.rid, twice, await TrayIcon.getById('main')];""",
             [True, 'a tray icon with the id "main" already exists', None], "the tray icon's life")
    t.check(t.program.running(), "the program ended")


# ---- failed loads and ended processes ----

CRASHED = "This page stopped working"
NOT_OPENED = "This page could not be opened"
ON_DASHBOARD = "return [document.title, location.href.startsWith(%s)];" % json.dumps(DASHBOARD_URL)


def crash_page_process(t):
    try:
        t.page.call("Page.crash", timeout=5)
    except Exception:  # the call is not answered: the process that would answer it is gone
        pass


def renderer_crash(t):
    """A page process that ends shows the crash page and reloads once; a second end within a
    minute waits for the user's click."""
    t.start()
    crash_page_process(t)
    wait_page(t, "return document.title;", CRASHED, "the crash page")
    wait_page(t, ON_DASHBOARD, ["dashboard", True], "the dashboard after the one reload", timeout=30)
    expect_calls(t, [("greet", {"name": "again"}, ok(greeting("again")))])
    crash_page_process(t)
    wait_page(t, "return document.title;", CRASHED, "the crash page the second time")
    quiet(4.0)
    t.expect("return document.title;", CRASHED, "a second end within a minute waits for the user")
    t.click("#reload")
    wait_page(t, ON_DASHBOARD, ["dashboard", True], "the dashboard after the click", timeout=30)
    expect_calls(t, [("greet", {"name": "after the click"}, ok(greeting("after the click")))])
    t.check("reloading it once" in t.program.stderr_text(), "no line said the page ended")


def offline_error_page(t):
    """Offline, the shell's error page shows, and it loads the dashboard once the server is up."""
    t.server.close()
    t.server = None
    t.start(shows="data:")
    t.expect("return [document.title, document.body.innerText.includes(%s)];" % json.dumps(DASHBOARD_URL),
             [NOT_OPENED, True], "the error page names the address")
    t.expect("return document.body.innerText.includes('The server refused the connection.');", True,
             "the error page says what failed")
    t.server = DashboardServer()
    serve_dashboard(t)
    wait_page(t, ON_DASHBOARD, ["dashboard", True], "the dashboard once the server is up", timeout=60)
    expect_calls(t, [("greet", {"name": "online"}, ok(greeting("online")))])


def browser_exit(t):
    """A browser process that ends is followed by a new web view showing the dashboard."""
    t.start()
    xid = t.program.window()
    profile = t.prefix.browser_profile
    port_file = os.path.join(profile, "DevToolsActivePort")
    before = set(browsers_of(profile))
    for pid in before:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_for(lambda: not (set(browsers_of(profile)) & before), 15, "the killed browser to go")
    try:
        os.remove(port_file)
    except FileNotFoundError:
        pass
    t.program.wait_for_page()
    t.check(t.program.running(), "the program ended with its browser")
    t.check(t.program.window() == xid, "the window changed")
    expect_calls(t, [("greet", {"name": "new view"}, ok(greeting("new view")))])


def pressed_browser_keys(t, page_sees, actions):
    """Presses print, find, zoom in and out, and the two developer-tools keys, then reload: the
    keys the engine takes never reach the page (`page_sees`: which of them did), and the
    runtime's accounts list what it did with them."""
    t.start()
    t.expect("""
      window.keysSeen = [];
      addEventListener('keydown', (e) => keysSeen.push(e.keyCode));
      window.marker = 'before the keys';
      return true;""", True, "a page that notes its keys")
    t.click("h1")
    t.activate()
    for key in ("ctrl+p", "ctrl+f", "ctrl+plus", "ctrl+minus", "F12", "ctrl+shift+i", "a"):
        run(["xdotool", "key", key], check=True)
    # The last key (A) is the page's in every build: once it arrived, every key before it has.
    wait_page(t, "return window.keysSeen.at(-1) || null;", 65, "the last key reached the page")
    t.expect("return [80, 70, 187, 189, 123, 73].map((code) => keysSeen.includes(code));",
             page_sees, "the keys the page saw")
    t.expect("return [devicePixelRatio, window.marker];", [1, "before the keys"], "no reload yet")
    run(["xdotool", "key", "F5"], check=True)
    wait_page(t, "return [document.readyState, window.marker === undefined];", ["complete", True],
              "the page reloaded by F5")
    accounts = t.program.accounts_path
    t.stop()
    with open(accounts) as file:
        done = json.load(file).get("browser_actions")
    t.check(done == actions, f"the runtime's browser keys did {done}, expected {actions}")


def browser_keys(t):
    """The engine's browser keys print, find and reload; the zoom and developer-tools keys do
    nothing in the shipped build, whose window definition turns neither on."""
    pressed_browser_keys(t, [False, False, True, True, True, True], ["print", "find", "reload"])


def browser_keys_enabled(t):
    """A build whose window definition turns on the zoom keys and the developer tools: the engine
    takes those keys as well (run with --exe tessfold-desktop-keys-enabled.exe)."""
    pressed_browser_keys(t, [False] * 6,
                         ["print", "find", "zoom", "zoom", "devtools", "devtools", "reload"])


# ---- the runtime's quirks (run with --quirks) ----

REPLY_LOST = "the shell could not deliver the reply to this call"


def calls_under_quirk(t):
    """Every call settles once, with its reply, whatever the runtime lost of its request (the
    quirk of the run); nothing of the bridge reaches the network (the accounts say so)."""
    t.start()
    remote = [("greet", {"name": "World"}, ok(greeting("World"))),
              ("greet", {}, err("invalid args `name` for command `greet`: command greet missing required key name")),
              ("Greet", {"name": "x"}, err("Command Greet not found")),
              ("plugin:window|title", {}, err(acl("plugin:window|title")))]
    expect_calls(t, remote + [("greet", {"name": f"n{i}"}, ok(greeting(f"n{i}"))) for i in range(200)])
    if "large-responses-fail" in t.quirks:
        # The work is done but its reply cannot be made: the call fails once, and is not re-sent.
        expect_calls(t, [("greet", {"name": "x" * 5000}, err(REPLY_LOST))])
        expect_calls(t, [("greet", {"name": "after"}, ok(greeting("after")))])
        return
    t.open_local_page()
    expect_calls(t, [("plugin:app|name", {}, ok("Tessfold")), ("greet", {"name": "local"}, ok(greeting("local")))])
    # Each emit reaches the listener once: no call is done twice on its way to an answer.
    t.expect("""
      window.heard = 0;
      await window.__CASEMENT__.event.listen('quirk-count', () => { window.heard += 1; });
      await Promise.all(Array.from({length: 50}, () => window.__CASEMENT__.event.emit('quirk-count', 1)));
      return true;""", True, "fifty emits answered")
    wait_page(t, "return window.heard;", 50, "fifty events heard")
    quiet(1.0)
    t.expect("return window.heard;", 50, "no event heard twice")


CASES = {case.__name__: case for case in (
    remote_calls, local_calls, wrong_key, malformed_requests, dashboard_refuses_every_plugin_command,
    many_calls, links_local, links_remote, greet_with_keyboard_and_mouse, same_object, dialog_refused,
    namespaces_local, namespaces_remote, paths_local, open_url_local, open_url_remote, granted_commands_local,
    user_agent, cookie, close_exit, window_events_local, close_requested, close_with_stuck_page, screenshots, bad_input,
    lone_surrogates, cross_origin_frame, calls_under_quirk, listeners_survive_download, renderer_crash,
    offline_error_page, browser_exit, browser_keys, browser_keys_enabled, window_menu_local, tray_local)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--exe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--acl-table", help="acl_data.cpp of the build (default: beside --exe's build)")
    parser.add_argument("--recorder", help="url_recorder.exe (default: beside --exe)")
    parser.add_argument("--browser", help="Chromium for the stand-in (default: its own default)")
    parser.add_argument("--quirks", default="", help="CASEMENT_STANDIN_QUIRKS for the run")
    args = parser.parse_args()
    if not args.acl_table:
        args.acl_table = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.exe))),
                                      "acl", "acl_data.cpp")
    t = Run(args.case, args.exe, args.standin, args.screenshots, recorder=args.recorder,
            browser=args.browser, quirks=args.quirks)
    t.args = args
    try:
        t.prepare()
        serve_dashboard(t)
        CASES[args.case](t)
    except Exception as error:  # a case that cannot go on still ends its program and prefix
        t.check(False, f"{type(error).__name__}: {error}")
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
