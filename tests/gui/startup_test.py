"""build/tarn-studio-installer itself: start-up failures, the window it opens,
and closing it while the release check is still waiting for the network."""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from gui_harness import (CLOSE_BUTTON, INSTALLER, SCREEN_HEIGHT, SCREEN_WIDTH, WINDOW_TITLE,
                         Installer, ReleaseServer, Route, XDisplay, wait_until)


class StartupFailure(unittest.TestCase):
    def test_without_a_display_it_fails_with_the_reason_and_opens_nothing(self):
        cases = [
            ({}, "error while running installer: cannot open a display: DISPLAY is not set\n"),
            ({"DISPLAY": ":4095"},
             "error while running installer: cannot open the display :4095\n"),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                done = subprocess.run([INSTALLER], env={"PATH": "/usr/bin:/bin", **env},
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, expected)
                self.assertEqual(done.stdout, "")


class WindowWhileTheReleaseCheckWaits(unittest.TestCase):
    """The release server takes the manifest request and never answers."""

    def test_the_window_and_closing_it_mid_call(self):
        with XDisplay(window_manager=True) as display, ReleaseServer() as server:
            server.route("/latest.json", Route(hold=True))
            with Installer(display, INSTALLER, server.url("/latest.json")) as installer:
                window = installer.find_window()
                with self.subTest("title, size and place"):
                    self.assertEqual(display.run("xdotool", "getwindowname", window).strip(),
                                     WINDOW_TITLE)
                    self.assertEqual(installer.geometry(),
                                     ((SCREEN_WIDTH - 560) // 2, (SCREEN_HEIGHT - 400) // 2,
                                      560, 400))
                with self.subTest("labelled main"):
                    self.assertIn('WM_WINDOW_ROLE = "main"', installer.prop("WM_WINDOW_ROLE"))
                with self.subTest("no frame"):
                    self.assertIn("_NET_FRAME_EXTENTS = 0, 0, 0, 0",
                                  installer.prop("_NET_FRAME_EXTENTS"))
                    # flags: decorations given; decorations: none
                    self.assertIn("_MOTIF_WM_HINTS = 0x2, 0x0", installer.prop("_MOTIF_WM_HINTS"))
                with self.subTest("fixed size: no resizing, no maximizing"):
                    hints = installer.prop("WM_NORMAL_HINTS")
                    self.assertIn("minimum size: 560 by 400", hints)
                    self.assertIn("maximum size: 560 by 400", hints)
                    actions = installer.prop("_NET_WM_ALLOWED_ACTIONS")
                    for allowed in ("MOVE", "MINIMIZE", "CLOSE"):
                        self.assertIn(f"_NET_WM_ACTION_{allowed},", actions + ",")
                    for refused in ("RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
                        self.assertNotIn(f"_NET_WM_ACTION_{refused}", actions)
                with self.subTest("focused"):
                    self.assertEqual(display.run("xdotool", "getactivewindow").strip(), window)
                with self.subTest("icon in every size"):
                    sizes = [line.strip() for line in installer.prop("_NET_WM_ICON").splitlines()
                             if "Icon (" in line]
                    self.assertEqual([s.split("Icon ")[1].rstrip(":") for s in sizes],
                                     [f"({n} x {n})" for n in (16, 24, 32, 48, 64, 256)])

                wait_until("the page's release_info call to reach the server", 30,
                           lambda: server.requested("/latest.json"))
                installer.wait_painted()
                installer.screenshot("1-checking")
                installer.click(*CLOSE_BUTTON)
                self.assertEqual(installer.wait_exit(), 0)
                self.assertEqual(installer.process.stderr.read(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
