"""What the page may and may not do in the real web view: the content
security policy blocks inline scripts and connections to other origins, the
page never leaves its own origin, and the bridge answers what the page posts
to it. The probes run in the page as its own code would."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from gui_harness import (INSTALLER_TEST, Installer, ProbeError, ReleaseServer, Route, XDisplay,
                         manifest)

PAGE = "tarn://localhost/index.html"


def post(message):
    """A probe that posts `message` the way the page's bridge does and
    returns {ok, value} or {ok: false, error}."""
    return f"""
        try {{
          const value = await window.webkit.messageHandlers.tarn.postMessage(
              {json.dumps(json.dumps(message))});
          return {{ok: true, value}};
        }} catch (error) {{
          return {{ok: false, error: error.message}};
        }}"""


class PagePolicy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = XDisplay().__enter__()
        cls.server = ReleaseServer().__enter__()
        cls.server.route("/latest.json", Route(manifest("2.0.0", cls.server.url("/setup.exe"),
                                                        "unused"),
                                               content_type="application/json"))
        cls.app = Installer(cls.display, INSTALLER_TEST, cls.server.url("/latest.json"))
        cls.app.find_window()
        cls.app.wait_page_loaded()
        cls.app.wait_for("#go")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.server.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def test_inline_script_and_other_origins_are_blocked(self):
        outcome = self.app.js(f"""
            const violations = [];
            document.addEventListener("securitypolicyviolation",
                                      (event) => violations.push(event.effectiveDirective));
            window.inlineScript = "blocked";
            const script = document.createElement("script");
            script.textContent = "window.inlineScript = 'ran'";
            document.head.append(script);
            let elsewhere;
            try {{
              await fetch({json.dumps(self.server.url("/elsewhere"))});
              elsewhere = "loaded";
            }} catch (error) {{
              elsewhere = "blocked";
            }}
            await new Promise((resolve) => setTimeout(resolve, 300));  // reports come late
            return {{inline: window.inlineScript, elsewhere, violations: violations.sort()}};""")
        self.assertEqual(outcome, {"inline": "blocked", "elsewhere": "blocked",
                                   "violations": ["connect-src", "script-src-elem"]})
        self.assertEqual(self.server.requested("/elsewhere"), 0, "no connection was made")

    def test_own_files_come_with_type_and_policy(self):
        responses = self.app.js("""
            const script = document.querySelector("script[type=module]").src;
            const style = document.querySelector("link[rel=stylesheet]").href;
            const answers = {};
            for (const url of ["/index.html", script, style, "/INDEX.html", "/missing.js"]) {
              const response = await fetch(url);
              answers[new URL(url, location.href).pathname.replace(/-[^.]*/, "-H")] = [
                  response.status, response.headers.get("content-type"),
                  response.headers.get("content-security-policy")];
            }
            return answers;""")
        policy = responses["/index.html"][2]
        self.assertRegex(policy, r"^default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                 r"img-src 'self' data:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$")
        self.assertEqual(responses, {
            "/index.html": [200, "text/html", policy],
            "/assets/index-H.js": [200, "text/javascript", policy],
            "/assets/index-H.css": [200, "text/css", policy],
            "/INDEX.html": [404, "text/plain", policy],
            "/missing.js": [404, "text/plain", policy],
        })

    def test_the_page_stays_on_its_origin(self):
        attempts = {
            "a link to another origin": f"location.href = {json.dumps(self.server.url('/away'))}",
            "a file": "location.href = 'file:///etc/hostname'",
            "a new window": f"window.open({json.dumps(self.server.url('/popup'))})",
        }
        for what, attempt in attempts.items():
            with self.subTest(what):
                self.app.js(attempt)
                self.app.js("await new Promise((resolve) => setTimeout(resolve, 500))")
                self.assertEqual(self.app.js("return location.href"), PAGE)
                self.assertTrue(self.app.js("return document.getElementById('go') !== null"),
                                "the page is still the one it was")
        self.assertEqual(self.server.requested("/away") + self.server.requested("/popup"), 0)
        self.assertEqual(len(self.display.run("xdotool", "search", "--onlyvisible", "--pid",
                                              str(self.app.process.pid)).split()), 1)

    def test_the_bridge_answers_each_kind_of_message(self):
        cases = [
            ("a command's result as JSON text",
             {"kind": "invoke", "id": 1, "cmd": "release_info", "args": {"ignored": True}},
             {"ok": True, "value": json.dumps({
                 "version": "2.0.0", "notes": "", "installed": None,
                 "install_dir": str(self.app.local_app_data / "Tarn Studio"),
                 "platform": "windows-x86_64"}, separators=(",", ":"))}),
            ("a command's error text, answered from its task",
             {"kind": "invoke", "id": 2, "cmd": "install", "args": {}},
             {"ok": False, "error": "invalid args `launch` for command `install`: "
                                    "command install missing required key launch"}),
            ("an unknown command",
             {"kind": "invoke", "id": 3, "cmd": "Install", "args": {}},
             {"ok": False, "error": "Command Install not found"}),
            ("a window operation beyond the three",
             {"kind": "window", "id": 4, "op": "hide"},
             {"ok": False, "error": "window operation hide is not allowed"}),
            ("something that is no message",
             {"kind": "shell", "id": 5},
             {"ok": False, "error": "invalid page message"}),
        ]
        for what, message, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.app.js(post(message)), expected)

    def test_a_probe_error_is_reported(self):
        # The probes themselves must be able to fail, or the checks above prove nothing.
        with self.assertRaises(ProbeError):
            self.app.js("throw new Error('probe failure')")


if __name__ == "__main__":
    unittest.main(verbosity=2)
