"""The window operations the page may ask for: dragging by the title bar,
which must not outlive the button press, with and without a window manager
(GTK moves the window itself when there is none); minimizing and the window
manager's own close command under openbox."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from gui_harness import (INSTALLER_TEST, Installer, ReleaseServer, Route, XDisplay, manifest,
                         wait_until)


class WithoutWindowManager(unittest.TestCase):
    window_manager = False

    def setUp(self):
        self.display = XDisplay(window_manager=self.window_manager).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.server = ReleaseServer().__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.route("/latest.json", Route(manifest("2.0.0", self.server.url("/s"), "x"),
                                                content_type="application/json"))
        self.app = Installer(self.display, INSTALLER_TEST, self.server.url("/latest.json"))
        self.addCleanup(self.app.__exit__, None, None, None)
        self.app.find_window()
        self.app.wait_page_loaded()
        self.app.wait_for("#go")

    def position(self):
        return self.app.geometry()[:2]

    def xdotool(self, *args):
        self.display.run("xdotool", *args)

    def test_dragging_the_brand_moves_the_window_and_ends_with_the_release(self):
        start = self.position()
        brand_x, brand_y = self.app.js("""
            const box = document.querySelector(".brand").getBoundingClientRect();
            return [Math.round(box.x + 20), Math.round(box.y + box.height / 2)];""")
        self.xdotool("mousemove", "--window", self.app.window, str(brand_x), str(brand_y))
        self.xdotool("mousedown", "1")
        time.sleep(0.5)  # the page asks the host to start the drag
        for _ in range(10):
            self.xdotool("mousemove_relative", "--", "8", "5")
            time.sleep(0.05)
        self.xdotool("mouseup", "1")
        wait_until("the window to move by (80, 50)", 10,
                   lambda: self.position() == (start[0] + 80, start[1] + 50))

        # The drag is over: moving the mouse again leaves the window where it is.
        moved = self.position()
        self.xdotool("mousemove_relative", "--", "60", "60")
        time.sleep(0.5)
        self.assertEqual(self.position(), moved)

    def test_a_click_on_the_title_bar_does_not_stick_the_window_to_the_pointer(self):
        start = self.position()
        self.xdotool("mousemove", "--window", self.app.window, "250", "18", "click", "1")
        time.sleep(0.5)  # the page's drag request has arrived by now, after the release
        self.xdotool("mousemove_relative", "--", "70", "90")
        time.sleep(0.5)
        self.assertEqual(self.position(), start)



class WithWindowManager(WithoutWindowManager):
    window_manager = True

    def test_the_minimize_button_minimizes(self):
        self.app.click_element("#min")
        wait_until("the window to be minimized", 10,
                   lambda: "Iconic" in self.app.prop("WM_STATE"))
        self.assertIsNone(self.app.process.poll(), "minimizing does not end the installer")

    def test_the_window_managers_close_command_ends_the_installer(self):
        self.app.ask_window_manager_to_close()
        self.assertEqual(self.app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
