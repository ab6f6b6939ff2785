#!/usr/bin/env python3
"""tarn-ipc.exe end to end under Wine, driven from Linux.

Each test runs the Windows program under Wine against real parts: the Wine
prefix's own reg.exe and registry (values written with `wine reg add`), a
release served on the loopback interface (a manifest and a setup program
built with mingw and signed with the test key by the minisign tool), and
for HTTPS a TLS 1.2 server named localhost with certificates from a test CA.

CTest starts it with the programs and folders in the environment (see
tests/windows/CMakeLists.txt) and with WINEPREFIX set to a prefix that the
"wine" fixture has prepared. Every wait is bounded.
"""

import base64
import http.server
import json
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarn Studio"
USER_ENVIRONMENT_KEY = r"HKCU\Environment"
RUN_TIMEOUT_SECONDS = 120
LAUNCH_WAIT_SECONDS = 30
VERSION = "1.4.2"
NOTES = "Faster start.\nFewer bugs."

TARN_IPC = os.environ["TARN_IPC"]  # trusts the test release key
TARN_IPC_RELEASE = os.environ["TARN_IPC_RELEASE"]  # the real tarn-ipc.exe
TARN_IPC_TESTCA = os.environ["TARN_IPC_TESTCA"]  # trusts the test key and only the test CA
FAKE_SETUP = os.environ["TARN_FAKE_SETUP"]
CHILD_PROBE = os.environ["TARN_CHILD_PROBE"]
TEST_KEY_DIR = os.environ["TARN_TEST_KEY_DIR"]
TEST_CA_DIR = os.environ["TARN_TEST_CA_DIR"]
OBJDUMP = os.environ["TARN_OBJDUMP"]

# Variables of the Linux side that must not steer the programs under test.
PROXY_VARIABLES = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                   "all_proxy", "NO_PROXY", "no_proxy", "TARN_FAKE_SETUP",
                   "TARN_STUDIO_INSTALLER_MANIFEST"]


def wine(args, env=None, cwd=None):
    """Runs a program under Wine; returns the finished process."""
    full_env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    full_env.update(env or {})
    return subprocess.run(["wine", *args], env=full_env, cwd=cwd, capture_output=True,
                           timeout=RUN_TIMEOUT_SECONDS)


def unix_path(windows_path):
    out = wine(["winepath", "-u", windows_path]).stdout.decode().strip()
    if not out:
        raise RuntimeError("winepath cannot map " + windows_path)
    return out


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def windows_variable(name):
    """A variable as Wine's programs see it (Wine sets some from the registry)."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "report")
        wine([CHILD_PROBE, "report", windows_path(out), name])
        with open(out, "rb") as f:
            return f.read().split(b"\0")[1].decode()


def reg(*args):
    return wine(["reg", *args])


def register(data, kind="REG_SZ"):
    done = reg("add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", kind, "/d", data, "/f")
    assert done.returncode == 0, done.stderr


def unregister():
    reg("delete", UNINSTALL_KEY, "/f")


def user_environment_value(name):
    """The type and data of a variable in the user's registry environment."""
    out = reg("query", USER_ENVIRONMENT_KEY, "/v", name).stdout.decode()
    match = re.search(r"^\s+%s\s+(REG_\w+)\s+(.*?)\r?$" % re.escape(name), out, re.MULTILINE)
    assert match, "no %s in %s: %r" % (name, USER_ENVIRONMENT_KEY, out)
    return match.group(1), match.group(2)


def registered_version():
    out = reg("query", UNINSTALL_KEY, "/v", "DisplayVersion").stdout.decode()
    match = re.search(r"DisplayVersion\s+REG_SZ\s+(\S*)", out)
    return match.group(1) if match else None


class Answer:
    """tarn-ipc's output: the progress payloads and the final line."""

    def __init__(self, process):
        self.exit_code = process.returncode
        self.events = []
        self.kind = None
        self.value = None
        self.stderr = process.stderr.decode(errors="replace")
        for line in process.stdout.decode().splitlines():
            if line.startswith("event install://progress "):
                self.events.append(json.loads(line[len("event install://progress "):]))
            elif self.kind is None and " " in line:
                self.kind, text = line.split(" ", 1)
                self.value = json.loads(text)
            else:
                raise AssertionError("unexpected line: " + line)

    def stages(self):
        """The stages in order, runs of "download" folded into one."""
        names = []
        for event in self.events:
            if not names or names[-1] != event["stage"]:
                names.append(event["stage"])
        return names

    def __repr__(self):
        return "%s %r (exit %d, stages %s, stderr %r)" % (self.kind, self.value, self.exit_code,
                                                          self.stages(), self.stderr)


def tarn_ipc(program, command, args=None, env=None, cwd=None):
    argv = [program, command] + ([json.dumps(args)] if args is not None else [])
    return Answer(wine(argv, env=env, cwd=cwd))


# ---- The release server ------------------------------------------------------------


class ReleaseServer:
    """Serves fixed responses on 127.0.0.1, over TLS 1.2 when given a certificate.

    Every response carries Content-Length and closes the connection (Wine's
    TLS does not honour a body ended by a close).
    """

    def __init__(self, cert=None):
        routes = self.routes = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 60

            def do_GET(self):
                status, body = routes.get(self.path, (404, b"no such path"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.scheme = "http"
        if cert is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(cert + ".pem", cert + ".key")
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="127.0.0.1"):
        return "%s://%s:%d%s" % (self.scheme, host, self.server.server_address[1], path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signature_of(path):
    """The manifest's signature field: the base64 of the .minisig file."""
    subprocess.run(["minisign", "-S", "-s", os.path.join(TEST_KEY_DIR, "release.key"), "-m", path,
                    "-x", path + ".minisig"], check=True, capture_output=True, timeout=60)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


class WineTest(unittest.TestCase):
    """A release published on a loopback server, and a clean product state."""

    cert = None  # HTTPS: the server's certificate and key, without extension

    @classmethod
    def setUpClass(cls):
        cls.local_app_data = windows_variable("LOCALAPPDATA")
        cls.install_dir = cls.local_app_data + "\\Tarn Studio"
        cls.install_dir_unix = os.path.join(unix_path(cls.local_app_data), "Tarn Studio")
        cls.temp_unix = unix_path(windows_variable("TMP"))
        cls.scratch = tempfile.mkdtemp(prefix="tarn-wine-")
        cls.server = ReleaseServer(cls.cert)
        setup = os.path.join(cls.scratch, "setup.exe")
        shutil.copyfile(FAKE_SETUP, setup)
        with open(setup, "rb") as f:
            setup_bytes = f.read()
        cls.server.routes["/setup.exe"] = (200, setup_bytes)
        host = "localhost" if cls.cert else "127.0.0.1"
        manifest = {"version": VERSION, "notes": NOTES, "platforms": {
            "windows-x86_64": {"url": cls.server.url("/setup.exe", host),
                               "signature": signature_of(setup)}}}
        cls.server.routes["/latest.json"] = (200, json.dumps(manifest).encode())
        cls.manifest_url = cls.server.url("/latest.json", host)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.clean_product()
        self.addCleanup(self.clean_product)

    def clean_product(self):
        unregister()
        shutil.rmtree(self.install_dir_unix, ignore_errors=True)

    def env(self, **extra):
        env = {"TARN_STUDIO_INSTALLER_MANIFEST": self.manifest_url}
        env.update(extra)
        return env

    def product(self):
        return os.path.join(self.install_dir_unix, "tarn-studio.exe")

    def setup_files_left(self):
        return [name for name in os.listdir(self.temp_unix) if name.startswith("TarnStudio_")]

    def wait_for_launch(self):
        report = os.path.join(self.install_dir_unix, "launched.txt")
        deadline = time.monotonic() + LAUNCH_WAIT_SECONDS
        while not os.path.exists(report) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(report), "the product was not started")
        with open(report, encoding="utf-8") as f:
            return f.read()


# ---- The program itself -------------------------------------------------------------


class Program(unittest.TestCase):
    # The system's own DLLs, which a program resolves from the system directory.
    SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "msvcrt.dll",
                   "ws2_32.dll", "secur32.dll", "user32.dll"}

    def test_imports_only_system_dlls(self):
        # Everything of ours is linked in: a DLL planted beside the program in
        # a Downloads folder has no name that the program would look for.
        headers = subprocess.run([OBJDUMP, "-p", TARN_IPC_RELEASE], check=True,
                                 capture_output=True, timeout=60).stdout.decode()
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, self.SYSTEM_DLLS)


# ---- release_info ----------------------------------------------------------------


class ReleaseInfo(WineTest):
    def test_reports_what_the_real_reg_exe_reads_from_the_registry(self):
        # (registered data and type or None, product present, installed)
        cases = [
            (("1.4.2", "REG_SZ"), False, "1.4.2"),
            (("1.3.0", "REG_SZ"), True, "1.3.0"),
            (("1.4.2 beta 3", "REG_SZ"), False, "3"),
            (("", "REG_SZ"), False, "REG_SZ"),
            (("42", "REG_DWORD"), False, "0x2a"),
            (None, True, "installed"),
            (None, False, None),
        ]
        for registered, present, installed in cases:
            with self.subTest(registered=registered, present=present):
                self.clean_product()
                if registered:
                    register(*registered)
                if present:
                    os.makedirs(self.install_dir_unix)
                    shutil.copyfile(CHILD_PROBE, self.product())
                answer = tarn_ipc(TARN_IPC, "release_info", env=self.env())
                self.assertEqual(answer.kind, "ok", answer)
                self.assertEqual(answer.value, {
                    "version": VERSION, "notes": NOTES, "installed": installed,
                    "install_dir": self.install_dir, "platform": "windows-x86_64"})
                self.assertEqual(answer.exit_code, 0)

    def test_the_release_program_reads_the_registry_the_same_way(self):
        # build-windows/tarn-ipc.exe itself; the other tests run its twin that
        # trusts the test key, which release_info does not use.
        register("1.4.2 beta 3")
        answer = tarn_ipc(TARN_IPC_RELEASE, "release_info", env=self.env())
        self.assertEqual(answer.kind, "ok", answer)
        self.assertEqual(answer.value["installed"], "3")

    def test_a_folder_named_like_the_product_is_not_the_product(self):
        os.makedirs(self.product())
        answer = tarn_ipc(TARN_IPC, "release_info", env=self.env())
        self.assertEqual(answer.kind, "ok", answer)
        self.assertIsNone(answer.value["installed"])

    def test_reg_exe_in_the_current_directory_is_never_run(self):
        register("1.4.2")
        planted = os.path.join(self.scratch, "cwd")
        os.makedirs(planted, exist_ok=True)
        shutil.copyfile(CHILD_PROBE, os.path.join(planted, "reg.exe"))
        answer = tarn_ipc(TARN_IPC, "release_info", env=self.env(), cwd=planted)
        self.assertEqual(answer.kind, "ok", answer)
        self.assertEqual(answer.value["installed"], "1.4.2")

    def test_reg_exe_beside_the_installer_comes_first(self):
        register("1.4.2")
        beside = os.path.join(self.scratch, "beside")
        os.makedirs(beside, exist_ok=True)
        shutil.copyfile(TARN_IPC, os.path.join(beside, "tarn-ipc.exe"))
        shutil.copyfile(CHILD_PROBE, os.path.join(beside, "reg.exe"))
        answer = tarn_ipc(os.path.join(beside, "tarn-ipc.exe"), "release_info", env=self.env())
        self.assertEqual(answer.kind, "ok", answer)
        self.assertEqual(answer.value["installed"], "planted")


# ---- install and open_app ------------------------------------------------------------


class Install(WineTest):
    def test_a_whole_installation_then_release_info_sees_it(self):
        answer = tarn_ipc(TARN_IPC, "install", {"launch": False}, env=self.env())
        self.assertEqual((answer.kind, answer.value), ("ok", None), answer)
        self.assertEqual(answer.stages(), ["manifest", "download", "verify", "install", "done"])
        downloads = [e for e in answer.events if e["stage"] == "download"]
        self.assertEqual(downloads[-1]["done"], os.path.getsize(FAKE_SETUP))
        self.assertEqual({e["total"] for e in downloads}, {os.path.getsize(FAKE_SETUP)})
        self.assertTrue(os.path.isfile(self.product()))
        self.assertEqual(registered_version(), VERSION)
        self.assertEqual(self.setup_files_left(), [], "the setup file must be deleted")
        self.assertFalse(os.path.exists(os.path.join(self.install_dir_unix, "launched.txt")))

        info = tarn_ipc(TARN_IPC, "release_info", env=self.env())
        self.assertEqual(info.value["installed"], VERSION, info)

    def test_launch_starts_the_product_from_the_installers_folder(self):
        workdir = os.path.join(self.scratch, "work dir")
        os.makedirs(workdir, exist_ok=True)
        answer = tarn_ipc(TARN_IPC, "install", {"launch": True}, env=self.env(), cwd=workdir)
        self.assertEqual((answer.kind, answer.value), ("ok", None), answer)
        report = self.wait_for_launch()
        exe = self.install_dir + "\\tarn-studio.exe"
        self.assertIn("command line: \"%s\"\n" % exe, report)
        self.assertIn("working directory: %s\n" % windows_path(workdir), report)

    def test_failing_setup_programs(self):
        missing = "Setup finished but %s\\tarn-studio.exe is missing" % self.install_dir
        cases = [
            ("exit2", "Setup exited with exit code: 2. "
                      "Close Tarn Studio if it is running and retry."),
            ("crash", "Setup exited with exit code: 0xc0000005. "
                      "Close Tarn Studio if it is running and retry."),
            ("no-exe", missing),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                self.clean_product()
                answer = tarn_ipc(TARN_IPC, "install", {"launch": True},
                                  env=self.env(TARN_FAKE_SETUP=mode))
                self.assertEqual((answer.kind, answer.value), ("error", expected), answer)
                self.assertEqual(answer.exit_code, 1)
                self.assertEqual(answer.stages(), ["manifest", "download", "verify", "install"])
                self.assertEqual(self.setup_files_left(), [],
                                 "the setup file goes whatever the exit code")
                self.assertFalse(os.path.exists(os.path.join(self.install_dir_unix,
                                                             "launched.txt")))

    def test_a_temporary_folder_with_spaces(self):
        # Wine takes TMP from the user's registry environment, not from Linux.
        spaced = self.local_app_data + "\\Temp with spaces"
        os.makedirs(unix_path(spaced), exist_ok=True)
        for name in ("TMP", "TEMP"):
            kind, data = user_environment_value(name)
            self.addCleanup(reg, "add", USER_ENVIRONMENT_KEY, "/v", name, "/t", kind, "/d", data,
                            "/f")
            reg("add", USER_ENVIRONMENT_KEY, "/v", name, "/t", "REG_SZ", "/d", spaced, "/f")
        self.assertEqual(windows_variable("TMP"), spaced)
        # The setup program exits with 3 unless its command line is `"path" /S`.
        answer = tarn_ipc(TARN_IPC, "install", {"launch": False}, env=self.env())
        self.assertEqual((answer.kind, answer.value), ("ok", None), answer)
        self.assertTrue(os.path.isfile(self.product()))


class OpenApp(WineTest):
    def test_a_missing_product_fails_with_the_system_text_for_a_missing_file(self):
        # Wine words the texts its own way ("File not found."), Windows
        # otherwise: the structure and the code are what count. Without its
        # folder the system reports the path missing (code 3) instead.
        for folder_present, code in [(True, 2), (False, 3)]:
            with self.subTest(folder_present=folder_present):
                self.clean_product()
                if folder_present:
                    os.makedirs(self.install_dir_unix)
                answer = tarn_ipc(TARN_IPC, "open_app")
                self.assertEqual((answer.kind, answer.exit_code), ("error", 1), answer)
                self.assertRegex(answer.value, r"^\S[^\r\n]*\S \(os error %d\)$" % code)

    def test_an_installed_product_is_started(self):
        os.makedirs(self.install_dir_unix)
        shutil.copyfile(FAKE_SETUP, self.product())
        answer = tarn_ipc(TARN_IPC, "open_app")
        self.assertEqual((answer.kind, answer.value), ("ok", None), answer)
        self.assertIn("command line: \"%s\\tarn-studio.exe\"\n" % self.install_dir,
                      self.wait_for_launch())


# ---- HTTPS -------------------------------------------------------------------------


class HttpsTrusted(WineTest):
    """A TLS 1.2 server whose certificate the test CA signed."""

    cert = os.path.join(TEST_CA_DIR, "localhost")

    def test_a_build_that_trusts_the_test_ca_installs_over_https(self):
        info = tarn_ipc(TARN_IPC_TESTCA, "release_info", env=self.env())
        self.assertEqual(info.kind, "ok", info)
        self.assertEqual(info.value["version"], VERSION)
        answer = tarn_ipc(TARN_IPC_TESTCA, "install", {"launch": False}, env=self.env())
        self.assertEqual((answer.kind, answer.value), ("ok", None), answer)
        self.assertTrue(os.path.isfile(self.product()))

    def test_the_release_build_trusts_only_the_mozilla_roots(self):
        answer = tarn_ipc(TARN_IPC_RELEASE, "release_info", env=self.env())
        self.assertEqual((answer.kind, answer.value), ("error", "cannot reach " + self.manifest_url),
                         answer)


class HttpsUntrusted(WineTest):
    """A TLS 1.2 server whose certificate another CA signed."""

    cert = os.path.join(TEST_CA_DIR, "untrusted")

    def test_is_refused(self):
        answer = tarn_ipc(TARN_IPC_TESTCA, "release_info", env=self.env())
        self.assertEqual((answer.kind, answer.value), ("error", "cannot reach " + self.manifest_url),
                         answer)
        install = tarn_ipc(TARN_IPC_TESTCA, "install", {"launch": False}, env=self.env())
        self.assertEqual(install.kind, "error", install)
        self.assertTrue(install.value.startswith(
            "cannot reach %s: error sending request for url (%s)" % (self.manifest_url,
                                                                    self.manifest_url)),
            install)
        self.assertEqual(install.stages(), ["manifest"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
