"""A whole session through the window, against a signed release on
127.0.0.1: a failed release check, "Try again", the release screen, the
action button, progress while the download is held half way, the done
screen, the setup program's and the product's traces, and the close button.
A screenshot of every screen goes to test-artifacts/gui/."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from gui_harness import (INSTALLER_TEST, Installer, ReleaseServer, Route, XDisplay, manifest,
                         signed_setup_program, wait_until)

VERSION = "1.4.2"
SETUP_SIZE = 3 * 1024 * 1024
STAGE_ORDER = ["Checking release", "Downloading", "Verifying signature", "Installing"]

# Records every stage label the progress screen shows, in order.
RECORD_STAGES = """
    window.shownStages = [];
    new MutationObserver(() => {
      const stage = document.getElementById("stage");
      if (stage && window.shownStages.at(-1) !== stage.textContent) {
        window.shownStages.push(stage.textContent);
      }
    }).observe(document.getElementById("app"),
               {subtree: true, childList: true, characterData: true});
"""


class ReleaseAndInstall(unittest.TestCase):
    def test_from_a_failed_check_to_the_installed_product(self):
        with XDisplay() as display, ReleaseServer() as server, \
                tempfile.TemporaryDirectory() as folder:
            setup, signature = signed_setup_program(folder, SETUP_SIZE)
            download = server.route("/setup.exe", Route(setup, pause_after=SETUP_SIZE // 2))
            with Installer(display, INSTALLER_TEST, server.url("/latest.json")) as app:
                app.find_window()
                app.wait_page_loaded()

                # No manifest published yet: the check fails with the core's text.
                app.wait_for("#retry")
                self.assertEqual(app.text(".error"), "No release has been published yet.")
                app.settle()
                app.screenshot("5-error")

                server.route("/latest.json", Route(manifest(
                    VERSION, server.url("/setup.exe"), signature,
                    notes="Faster start-up.\nA new Harbor bridge."),
                    content_type="application/json"))
                app.click_element("#retry")
                app.wait_for("#go")
                self.assertEqual(app.text(".chip"), f"v{VERSION}")
                self.assertEqual(app.text("#go"), "Install")
                self.assertTrue(app.js("return document.getElementById('launch').checked"))
                app.settle()
                app.screenshot("2-release")

                app.js(RECORD_STAGES)
                app.click_element("#go")
                # The server holds the download half way: progress shows 1.5 of 3.0 MB.
                app.wait_true("document.getElementById('detail')?.textContent === '1.5 / 3.0 MB'")
                self.assertEqual(app.js("""
                    const bar = document.getElementById("bar");
                    return [bar.classList.contains("indeterminate"),
                            bar.firstElementChild.style.width];"""), [False, "50%"])
                self.assertEqual(app.text("#stage"), "Downloading")
                app.settle()
                app.screenshot("3-progress")

                download.release()
                app.wait_for("#finish", timeout=60)
                app.settle()
                app.screenshot("4-done")

                with self.subTest("progress events arrived in their order"):
                    shown = app.js("return window.shownStages")
                    self.assertEqual(shown[:2], STAGE_ORDER[:2])
                    self.assertEqual(shown, sorted(shown, key=STAGE_ORDER.index))
                with self.subTest("the setup program ran silently and left no file behind"):
                    self.assertEqual((app.local_app_data / "setup.log").read_text(), "/S\n")
                    self.assertTrue((app.local_app_data / "Tarn Studio" / "tarn-studio.exe")
                                    .is_file())
                    self.assertEqual(list(app.temp.iterdir()), [])
                with self.subTest("the product was started, as the ticked option asked"):
                    product_log = app.local_app_data / "product.log"
                    wait_until("the product to start", 15, product_log.exists)
                    self.assertEqual(product_log.read_text(), "started\n")

                app.click_element("#finish")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(server.requested("/setup.exe"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
