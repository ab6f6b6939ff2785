"""tools/make-release and tarn-release-check against the tests' release key:
a release it makes is read, verified and installed by tarn-ipc from a static
server on 127.0.0.1; every refusal is one line and leaves the output folder
as it was; the checker accepts and rejects as the installer does."""

import base64
import functools
import http.server
import json
import os
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

MAKE_RELEASE = os.environ["TARN_MAKE_RELEASE"]
CHECKER = os.environ["TARN_RELEASE_CHECK"]  # linked with the test key
IPC = os.environ["TARN_IPC"]  # tarn-ipc-testkey
TEST_KEY = Path(os.environ["TARN_TEST_KEY_DIR"]) / "release.key"
TIMEOUT = 60

VERSION = "1.4.2"
SETUP_NAME = f"TarnStudio_{VERSION}_x64-setup.exe"
SIGNATURE_CHECK_FAILED = \
    "Signature check failed: the download is not an official Tarn Studio build."

# A setup program for this machine: logs its arguments, installs the product.
SETUP_PROGRAM = """#!/bin/sh
mkdir -p "$LOCALAPPDATA/Tarn Studio"
echo "$*" >> "$LOCALAPPDATA/setup.log"
printf '#!/bin/sh\\n' > "$LOCALAPPDATA/Tarn Studio/tarn-studio.exe"
chmod +x "$LOCALAPPDATA/Tarn Studio/tarn-studio.exe"
"""


def run(command, stdin=None, env=None):
    return subprocess.run(command, input=stdin, capture_output=True, text=True, env=env,
                          timeout=TIMEOUT)


def make_key_pair(folder, password=None):
    """A new minisign key pair; returns the secret key's path."""
    secret = Path(folder) / "other.key"
    command = ["minisign", "-G", "-p", str(Path(folder) / "other.pub"), "-s", str(secret)]
    done = run(command + ([] if password else ["-W"]),
               stdin=f"{password}\n{password}\n" if password else None)
    assert done.returncode == 0, done.stderr
    return secret


def protect_with_password(key, password):
    """Puts a password on a copy of an unprotected secret key."""
    done = run(["minisign", "-C", "-s", str(key)], stdin=f"{password}\n{password}\n")
    assert done.returncode == 0, done.stderr


class StaticServer:
    """Serves a folder over HTTP on 127.0.0.1, as a release host would."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=str(folder))
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.http.server_address[1]}/release"

    def close(self):
        self.http.shutdown()
        self.http.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ReleaseTestCase(unittest.TestCase):
    def setUp(self):
        self.root = Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.setup = self.root / "setup.sh"
        self.setup.write_text(SETUP_PROGRAM)
        self.www = self.root / "www"
        self.out = self.www / "release"
        self.server = StaticServer(self.www)
        self.addCleanup(self.server.close)

    def make_release(self, *extra, version=VERSION, key=TEST_KEY, setup=None, stdin=None,
                     checker=CHECKER):
        return run([MAKE_RELEASE, "--setup", str(setup or self.setup), "--version", version,
                    "--base-url", self.server.base + "/", "--secret-key", str(key),
                    "--out", str(self.out), "--checker", checker, *extra], stdin=stdin)

    def assert_made(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")

    def assert_refused(self, done, message):
        """One line on standard error, status 1."""
        self.assertEqual((done.returncode, done.stderr), (1, f"make-release: {message}\n"))

    def manifest(self):
        return json.loads((self.out / "latest.json").read_text(encoding="utf-8"))

    def files(self):
        """The output folder's files and their contents."""
        if not self.out.exists():
            return None
        return {path.name: path.read_bytes() for path in self.out.iterdir()}

    def ipc(self, *args):
        """tarn-ipc (trusting the test key) against the served release, with
        its user folders in the test's folder and a `reg` that finds nothing."""
        (self.root / "bin").mkdir(exist_ok=True)
        reg = self.root / "bin" / "reg"
        reg.write_text("#!/bin/sh\necho 'ERROR: key not found' >&2\nexit 1\n")
        reg.chmod(0o755)
        (self.root / "tmp").mkdir(exist_ok=True)
        env = {"PATH": f"{self.root / 'bin'}:/usr/bin:/bin",
               "TARN_STUDIO_INSTALLER_MANIFEST": f"{self.server.base}/latest.json",
               "LOCALAPPDATA": str(self.root / "appdata"), "TMPDIR": str(self.root / "tmp")}
        done = run([IPC, *args], env=env)
        return done.returncode, done.stdout.splitlines()[-1]


class Publishing(ReleaseTestCase):
    def test_the_installer_reads_verifies_and_installs_what_it_makes(self):
        for signing, flags, algorithm in [("prehashed", [], b"ED"), ("legacy", ["--legacy"], b"Ed")]:
            with self.subTest(signing):
                self.assert_made(self.make_release("--notes", "Faster start.", "--force", *flags))
                self.assertEqual(sorted(self.files()), sorted(["latest.json", SETUP_NAME]))
                self.assertEqual(self.files()[SETUP_NAME], self.setup.read_bytes())

                manifest = self.manifest()
                entry = manifest["platforms"]["windows-x86_64"]
                self.assertEqual(list(manifest), ["version", "notes", "platforms"])
                self.assertEqual(list(manifest["platforms"]), ["windows-x86_64"])
                self.assertEqual(list(entry), ["url", "signature"])
                self.assertEqual(entry["url"], f"{self.server.base}/{SETUP_NAME}")
                # The whole .minisig file, strictly base64-encoded.
                minisig = base64.b64decode(entry["signature"], validate=True).decode()
                lines = minisig.splitlines()
                self.assertEqual(len(lines), 4)
                self.assertTrue(lines[0].startswith("untrusted comment: "))
                self.assertEqual(base64.b64decode(lines[1])[:2], algorithm)

                status, answer = self.ipc("release_info")
                self.assertEqual((status, answer[:3]), (0, "ok "))
                info = json.loads(answer[3:])
                self.assertEqual((info["version"], info["notes"]), (VERSION, "Faster start."))
                self.assertEqual(self.ipc("install", '{"launch":false}'), (0, "ok null"))
                self.assertEqual((self.root / "appdata/setup.log").read_text().splitlines()[-1],
                                 "/S")

    def test_notes(self):
        notes_file = self.root / "notes.txt"
        notes_file.write_text("Faster start-up.\nÜmlauts and “quotes”.\n", encoding="utf-8")
        for name, flags, notes in [
            ("none", [], None),
            ("text", ["--notes", "One line."], "One line."),
            ("empty text", ["--notes", ""], ""),
            ("file, its final line break dropped", ["--notes-file", str(notes_file)],
             "Faster start-up.\nÜmlauts and “quotes”."),
        ]:
            with self.subTest(name):
                self.assert_made(self.make_release("--force", *flags))
                self.assertEqual(self.manifest()["notes"], notes)

    def test_password_protected_secret_key(self):
        key = self.root / "protected.key"
        key.write_bytes(TEST_KEY.read_bytes())
        protect_with_password(key, "correct horse")
        with self.subTest("right password"):
            self.assert_made(self.make_release(key=key, stdin="correct horse\n"))
        with self.subTest("wrong password"):
            self.assert_refused(self.make_release("--force", key=key, stdin="wrong\n"),
                                f"minisign could not sign with {key}: Wrong password for that key")


class Refusals(ReleaseTestCase):
    def test_each_refusal_is_one_line_and_writes_nothing(self):
        other_key = make_key_pair(self.root)
        public_key = self.root / "other.pub"
        missing = self.root / "missing"
        for name, kwargs, message in [
            ("signed with another key", {"key": other_key},
             "the installer would reject this release: tarn-release-check: rejected: "
             + SIGNATURE_CHECK_FAILED),
            ("setup program missing", {"setup": missing},
             f"setup program {missing} not found"),
            ("secret key missing", {"key": missing}, f"secret key {missing} not found"),
            ("a public key as secret key", {"key": public_key},
             f"minisign could not sign with {public_key}: "
             "base64 conversion failed - was an actual secret key given?"),
            ("version with a path separator", {"version": "1.4/2"},
             "version '1.4/2' cannot be part of a Windows file name"),
            ("version with a space", {"version": "1.4 beta"}, "version '1.4 beta' must be one word"),
            ("empty version", {"version": ""}, "the version is empty"),
            ("checker missing", {"checker": str(missing)},
             f"{missing} not found: build it (cmake --build --preset default) "
             "or name one with --checker"),
        ]:
            with self.subTest(name):
                self.assert_refused(self.make_release(**kwargs), message)
                self.assertIsNone(self.files(), "the output folder was left behind")

    def test_existing_files_are_replaced_only_with_force(self):
        self.assert_made(self.make_release())
        first = self.files()
        with self.subTest("the manifest exists"):
            self.assert_refused(self.make_release(version="1.5.0"),
                                f"{self.out / 'latest.json'} already exists (--force replaces it)")
            self.assertEqual(self.files(), first)
        with self.subTest("only the setup program exists"):
            (self.out / "latest.json").unlink()
            self.assert_refused(self.make_release(),
                                f"{self.out / SETUP_NAME} already exists (--force replaces it)")
            (self.out / "latest.json").write_bytes(first["latest.json"])
        with self.subTest("a refused release leaves the existing one as it was"):
            self.assert_refused(self.make_release("--force", key=make_key_pair(self.root)),
                                "the installer would reject this release: tarn-release-check: "
                                "rejected: " + SIGNATURE_CHECK_FAILED)
            self.assertEqual(self.files(), first)
        with self.subTest("--force"):
            self.assert_made(self.make_release("--force", version="1.5.0"))
            self.assertEqual(self.manifest()["version"], "1.5.0")
            self.assertEqual(sorted(self.files()), sorted(
                ["latest.json", SETUP_NAME, "TarnStudio_1.5.0_x64-setup.exe"]))


class Checker(ReleaseTestCase):
    """tarn-release-check on its own: the installer's reader and verifier."""

    def test_verdicts(self):
        self.assert_made(self.make_release())
        manifest = self.out / "latest.json"
        setup = self.out / SETUP_NAME
        altered = self.root / "altered.exe"
        altered.write_bytes(setup.read_bytes().replace(b"setup.log", b"setup.LOG"))
        not_json = self.root / "not.json"
        not_json.write_text("<html>")
        other_platform = self.root / "other.json"
        document = self.manifest()
        document["platforms"] = {"windows-aarch64": document["platforms"]["windows-x86_64"]}
        other_platform.write_text(json.dumps(document))
        bad_version = self.root / "bad-version.json"
        document = self.manifest()
        document["version"] = "..\\1.4.2"
        bad_version.write_text(json.dumps(document))
        missing = self.root / "missing"
        for name, args, status, line in [
            ("the release", [manifest, setup], 0,
             f"accepted: version 1.4.2, windows-x86_64 setup program {self.server.base}/"
             f"{SETUP_NAME} signed by the release key"),
            ("an altered setup program", [manifest, altered], 1,
             f"rejected: {SIGNATURE_CHECK_FAILED}"),
            ("no windows-x86_64 entry", [other_platform, setup], 1,
             "rejected: no build for windows-x86_64"),
            ("not a manifest", [not_json, setup], 1, "rejected: invalid release manifest: "),
            ("a version that is no file name", [bad_version, setup], 1,
             'rejected: The release version "..\\1.4.2" cannot be used in a file name.'),
            ("a missing file", [manifest, missing], 2, f"cannot read {missing}"),
            ("one argument", [manifest], 2, "usage: tarn-release-check MANIFEST_FILE SETUP_FILE"),
        ]:
            with self.subTest(name):
                done = run([CHECKER, *map(str, args)])
                self.assertEqual(done.returncode, status)
                self.assertEqual(len(done.stdout.splitlines()), 1)
                self.assertTrue(done.stdout.startswith(f"tarn-release-check: {line}"), done.stdout)


if __name__ == "__main__":
    unittest.main()
