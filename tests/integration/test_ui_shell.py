"""The real page in the real program: what the user sees and what it logs."""

import os
import subprocess
import time
import unittest

from harness import PageTestCase, free_port, screen_box, wait_for


class TheUserInterface(PageTestCase):
    def test_shows_the_landing_page_with_its_texts_logo_and_fonts(self):
        self.open()
        text = self.page.evaluate("document.body.innerText")
        self.assertIn("No network profile configured", text)
        self.assertIn("Contact your Administrator for provisioning link", text)
        self.assertIn("Tessaly Client", self.page.evaluate("document.querySelector('.titlebar-title').textContent"))
        self.assertGreater(self.page.wait("document.querySelector('.logo-image').naturalWidth"), 0)
        self.assertTrue(self.page.wait("document.fonts.ready.then(() => document.fonts.check('600 16px \"Open Sans\"'))"))
        self.assertEqual(self.page.evaluate("location.href"), "tessaly://localhost/index.html")

        shot = self.screenshot(os.path.join(self.tmp, "landing.png"))
        # Outside the page's rounded corner the desktop shows through; inside, the title bar is drawn.
        corner = subprocess.run(["convert", shot, "-format", "%[pixel:p{440,133}]", "info:"],
                                capture_output=True, text=True).stdout
        bar = subprocess.run(["convert", shot, "-format", "%[pixel:p{500,145}]", "info:"],
                             capture_output=True, text=True).stdout
        self.assertIn("(0,0,0)", corner.replace("srgb", "").replace("a", ""))
        self.assertNotIn("(0,0,0)", bar.replace("srgb", ""))

    def test_refuses_calls_the_permission_set_does_not_grant(self):
        self.open()
        answer = self.page.evaluate(
            "window.__TESSALY__.invoke('plugin:fs|copy_file', {}).then(() => 'resolved', e => e)")
        self.assertEqual(answer, "Command plugin:fs|copy_file not allowed by ACL")
        answer = self.page.evaluate(
            "window.__TESSALY__.invoke('plugin:fs|read_text_file', {path: '/etc/passwd', options: {}})"
            ".then(() => 'resolved', e => e)")
        self.assertEqual(answer, "forbidden path: /etc/passwd")
        answer = self.page.evaluate("window.__TESSALY__.invoke('nope', {}).then(() => 'resolved', e => e)")
        self.assertEqual(answer, "Command nope not found")

    def test_the_window_never_leaves_the_programs_own_pages(self):
        site = os.path.join(self.tmp, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<p>elsewhere</p>")
        port = free_port()
        server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait, 5)
        self.addCleanup(server.terminate)
        self.open()
        self.page.evaluate(f"(setTimeout(() => {{ location.href = 'http://127.0.0.1:{port}/index.html'; }}, 100), true)")
        self.page.evaluate("(setTimeout(() => window.open('http://127.0.0.1:%d/'), 100), true)" % port)
        time.sleep(1.5)
        self.assertEqual(self.page.evaluate("location.href"), "tessaly://localhost/index.html")
        self.assertEqual(len(self.xdotool("search", "--onlyvisible", "--name", ".").stdout.split()), 1)
        self.assertEqual(self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version')"), "1.0.0")

    def mapped_top_windows(self):
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                              text=True).stdout
        ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
        return [i for i in ids if self.window_info(i).get("Map State") == "IsViewable"]

    def shown_menus(self, before):
        """The windows one can see that were mapped since `before` was read (a context menu is one;
        GTK's input-only grab window beside it is not)."""
        new = [w for w in self.mapped_top_windows() if w not in before]
        return [w for w in new if self.window_info(w).get("Class") == "InputOutput"]

    def new_menu(self, before):
        """The menus shown since `before`, once there is one."""
        return wait_for(lambda: self.shown_menus(before) or None, what="a context menu")

    def right_click(self, selector):
        x, y = self.element_centre(selector)
        self.assertEqual(self.xdotool("mousemove", "--sync", str(x), str(y), "click", "3").returncode, 0)
        return x, y

    def assert_menu_at(self, menu, x, y):
        box = self.window_info(menu)
        self.assertLessEqual(abs(int(box["Absolute upper-left X"]) - x), 40, box)
        self.assertLessEqual(abs(int(box["Absolute upper-left Y"]) - y), 40, box)

    def assert_no_menu_opens(self, before, what, *xdotool_args):
        """Sends the input, waits for the page to have seen its contextmenu event, then for one
        answer of the host: WebKit hands the host any menu for the event before the page's later
        message, on the same connection. No menu is shown then."""
        seen = self.page.evaluate("window.__contextmenus")
        self.assertEqual(self.xdotool(*xdotool_args).returncode, 0)
        self.page.wait(f"window.__contextmenus > {seen}", what=f"the page to see the event of {what}")
        self.page.evaluate("window.__TESSALY__.invoke('plugin:app|version')")
        self.assertEqual(self.shown_menus(before), [], what)

    def show_the_logs(self):
        """The Logs page, which the side menu offers in debug mode (seven clicks on a version)."""
        self.page.wait("(() => { const b = document.querySelector('.hamburger-button'); b?.click(); return !!b; })()")
        choose = ("(() => { const e = [...document.querySelectorAll('.sidemenu-item')]"
                  ".find((i) => i.textContent === %s); if (!e) return false; e.click(); return true; })()")
        self.page.wait(choose % "'About'", what="the menu entry About")
        self.page.wait("document.querySelector('.about-value')?.textContent.length > 0 &&"
                       " document.querySelector('.about-value').textContent !== 'Loading...'")
        self.page.evaluate("(() => { const v = document.querySelector('.about-value');"
                           " for (let i = 0; i < 7; i++) v.click(); return true; })()")
        self.page.wait("(() => { const b = document.querySelector('.debug-dialog-button'); b?.click(); return !!b; })()")
        self.page.wait("document.querySelector('.debug-dialog-overlay') === null")
        self.page.wait("(() => { const b = document.querySelector('.hamburger-button'); b?.click(); return !!b; })()")
        self.page.wait(choose % "'Logs'", what="the menu entry Logs")
        self.page.wait("document.querySelector('.logs-console-text')?.textContent.includes('Earlier line')",
                       what="the log text")
        self.page.wait("!document.querySelector('.sidemenu-overlay.show')", what="the side menu closed")

    def test_a_right_click_opens_a_menu_on_the_log_text_alone(self):
        os.makedirs(os.path.dirname(self.today_log()), exist_ok=True)
        with open(self.today_log(), "w") as f:
            f.write("[08:00:00][INFO] Earlier line of the day\n")
        self.open()
        before = self.mapped_top_windows()
        # Where the page blocks the menu, none opens: the right clicks on the landing page, then
        # one on the log text, open exactly one menu, at the log text.
        for selector in (".landing-container", ".titlebar-title", ".logo-image"):
            self.right_click(selector)
        self.show_the_logs()
        self.right_click(".logs-heading")
        x, y = self.right_click(".logs-console-text")
        menus = self.new_menu(before)
        self.assertEqual(len(menus), 1, menus)
        self.assert_menu_at(menus[0], x, y)

        # Nothing is selected, so the menu's one item selects everything; the text is then the
        # user's to copy.
        self.assertEqual(self.page.evaluate("window.getSelection().toString()"), "")
        self.xdotool("key", "Down", "Return")
        self.assertIn("Earlier line of the day",
                      self.page.wait("window.getSelection().toString() || null", what="a selection"))
        wait_for(lambda: menus[0] not in self.mapped_top_windows(), what="the menu to close")

    def test_after_its_first_use_the_menu_still_opens_on_the_log_text_alone_and_at_the_pointer(self):
        os.makedirs(os.path.dirname(self.today_log()), exist_ok=True)
        with open(self.today_log(), "w") as f:
            f.write("[08:00:00][INFO] Earlier line of the day\n" * 5)
        self.open()
        self.show_the_logs()
        self.page.evaluate("(window.__contextmenus = 0, window.addEventListener('contextmenu',"
                           " () => { window.__contextmenus++; }, true), true)")
        before = self.mapped_top_windows()

        # The console's menu, closed by Escape.
        x, y = self.right_click(".logs-console-text")
        menus = self.new_menu(before)
        self.assertEqual(len(menus), 1, menus)
        self.assert_menu_at(menus[0], x, y)
        self.xdotool("key", "Escape")
        wait_for(lambda: not self.shown_menus(before), what="the menu to close on Escape")

        # Then the places the page blocks, by the pointer and by the keyboard: no menu, neither
        # there nor at the console's first place.
        for selector in (".logs-heading", ".logs-level-label", ".titlebar-title"):
            x, y = self.element_centre(selector)
            self.assert_no_menu_opens(before, selector, "mousemove", "--sync", str(x), str(y), "click", "3")
        self.assert_no_menu_opens(before, "the menu key on the page", "key", "shift+F10")

        # The console again, elsewhere on its text: a menu there, closed by a click beside it.
        left, top, width, height = screen_box(self.page, self.window_info, self.window, ".logs-console-text")
        x, y = int(left + 12), int(top + height - 8)
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "3")
        menus = self.new_menu(before)
        self.assertEqual(len(menus), 1, menus)
        self.assert_menu_at(menus[0], x, y)
        hx, hy = self.element_centre(".logs-heading")
        self.xdotool("mousemove", "--sync", str(hx), str(hy), "click", "1")
        wait_for(lambda: not self.shown_menus(before), what="the menu to close on a click")
        self.assert_no_menu_opens(before, "the heading once more", "click", "3")

    def test_the_title_bar_moves_the_window_and_closes_it(self):
        self.open()
        before = self.window_info(self.window)
        x, y = self.element_centre(".titlebar-title")
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("mousedown", "1")
        for step in range(1, 11):
            self.xdotool("mousemove", str(x + 6 * step), str(y + 4 * step))

        # The drag begins when the page's call reaches the program, which may come after these
        # moves; the window follows from the next move on. So the pointer stirs at the end of its
        # way until the window stands moved by all of it, and only then lets go.
        def moved_by():
            i = self.window_info(self.window)
            return (int(i["Absolute upper-left X"]) - int(before["Absolute upper-left X"]),
                    int(i["Absolute upper-left Y"]) - int(before["Absolute upper-left Y"]))
        last = {}

        def followed():
            for dy in (41, 40):
                self.xdotool("mousemove", str(x + 60), str(y + dy))
            last["by"] = moved_by()
            return last["by"] == (60, 40)
        try:
            wait_for(followed, interval=0.2, what="the window to follow the pointer by (60, 40)")
        except AssertionError as e:
            raise AssertionError(f"{e}; it stood moved by {last.get('by')}") from None
        self.xdotool("mouseup", "1")
        self.assertEqual(moved_by(), (60, 40))

        x, y = self.element_centre(".titlebar-button.close")
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("mousedown", "1")
        self.assertEqual(self.program.wait(60), 0)


if __name__ == "__main__":
    unittest.main()
