"""The inspector's page in a real browser: Debian's Chromium, headless, driven by Selenium's Python bindings.
It reads the sample app's Contacts screen, selects, taps, goes back and types from the page, shows a
fixture-served request in the network tab, and leaves a screenshot of itself (inspector.png in
QB_INSPECT_OUT) for the README. A missing browser or binding skips it (exit 77), or fails it under CI."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from inspector import Inspector, wait_for  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
LIMIT = 30  # seconds for anything the page shows


def missing():
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return "%s is not installed (apt-get install %s)" % (path, package)
    try:
        import selenium  # noqa: F401
    except ImportError as error:
        return "Debian's %s cannot import selenium (apt-get install python3-selenium): %s" % (sys.executable, error)
    return None


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.inspector = Inspector()
        cls.profile = tempfile.mkdtemp(prefix="quobel-inspect-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + cls.profile,
                     "--window-size=1500,1000"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        try:
            cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except Exception:
            cls.inspector.close()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.inspector.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    # ---- reading the page

    def css(self, selector):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def box(self, agent_id):
        return wait_for(lambda: next(iter(self.css('#boxes .box[data-id="%s"]' % agent_id)), None), LIMIT,
                        "the box of %r" % agent_id)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def screen_key(self):
        return self.driver.find_element("id", "screen-line").get_attribute("data-screen")

    def reading(self):
        return int(self.driver.find_element("tag name", "body").get_attribute("data-reading") or 0)

    def wait_screen(self, key, after_reading):
        wait_for(lambda: self.reading() > after_reading and self.screen_key() == key, LIMIT,
                 "the screen %s (showing %s)" % (key, self.screen_key()))

    def picture_shown(self):
        """Whether the picture of the current reading has loaded, at the canvas's size."""
        return self.driver.execute_script(
            "const p = document.getElementById('picture');"
            "return p.complete && p.naturalWidth > 0 && p.dataset.reading === document.body.dataset.reading &&"
            " p.src.endsWith('picture/' + p.dataset.reading + '.png');")

    def select(self, agent_id):
        self.box(agent_id).click()
        wait_for(lambda: self.text("sel-id") == agent_id, LIMIT, "%r in the panel (it shows %r)" % (agent_id, self.text("sel-id")))

    def press(self, action, direction=None):
        selector = '#acts button[data-act="%s"]' % action + ('[data-direction="%s"]' % direction if direction else "")
        before = self.reading()
        button = self.css(selector)[0]
        wait_for(button.is_enabled, LIMIT, "the %s button enabled" % action)
        button.click()
        wait_for(lambda: self.reading() > before, LIMIT, "the screen read again after %s" % action)

    # ---- the page

    def test_page(self):
        from selenium.webdriver.common.action_chains import ActionChains

        i = self.inspector
        driver = self.driver
        # A rule for the contacts feed, set through the agent, answers the network screen's first request.
        rule = i.agent("fixture", "add", "/contacts", "200", '{"contacts": [{"name": "Fixture Person"}]}')
        self.assertIn("/contacts -> 200", rule["rules"])

        driver.get(i.url)
        self.wait_screen("SampleApp.ContactsViewController", 0)
        wait_for(self.picture_shown, LIMIT, "the Contacts screen's picture")
        anna = self.box("Anna Berg")
        for other in ("Ben Berg", "contacts.search", "tab.network", "contacts.list"):
            self.box(other)
        self.assertIn("nothing in front", self.text("screen-line"))
        # The box lies where the element is: Anna Berg's row near the top, left of her favourite heart.
        heart = self.box("contacts.favourite.0")
        self.assertLess(anna.rect["x"] + anna.rect["width"], heart.rect["x"] + 2)
        self.assertLess(anna.rect["y"], self.box("Ben Berg").rect["y"])

        # Hovering names the element; clicking selects it and the panel shows its id and locators.
        ActionChains(driver).move_to_element(anna).perform()
        wait_for(lambda: "Anna Berg" in self.text("tip") and "tap, Call, Delete" in self.text("tip"), LIMIT, "the hover tip")
        self.select("Anna Berg")
        self.assertEqual(self.text("sel-actions"), "tap, Call, Delete")
        self.assertIn("//XCUIElementTypeStaticText[@name='Anna Berg']", self.text("sel-locators"))
        self.assertIn("accessibility id", self.text("sel-locators"))
        self.assertIn("#0.0 Anna Berg", self.text("sel-candidates"))
        self.assertIn("contacts.list", self.text("sel-path"))
        self.assertIn("alpha", self.text("sel-paint"))
        self.assertEqual([n.text.split(" ")[1] for n in self.css("#tree .node.chosen")], ["Anna"])
        ActionChains(driver).move_to_element(anna).perform()
        wait_for(lambda: self.text("tip"), LIMIT, "the hover tip again")
        out = os.environ.get("QB_INSPECT_OUT", tempfile.gettempdir())
        driver.save_screenshot(os.path.join(out, "inspector.png"))

        # Tapped from the page: her detail screen, its picture, then back.
        before = self.reading()
        self.press("tap")
        self.wait_screen("SampleApp.ContactDetailViewController", before)
        wait_for(self.picture_shown, LIMIT, "the detail screen's picture")
        self.assertIn("› tap Anna Berg", self.text("reply"))
        self.assertFalse(self.css("#boxes .box[data-id='Ben Berg']"))
        before = self.reading()
        self.press("back")
        self.wait_screen("SampleApp.ContactsViewController", before)

        # The list chosen in the tree scrolls with the arrows: Anna Berg's row leaves the screen and comes back.
        self.css('#tree .node[data-id="contacts.list"]')[0].click()
        wait_for(lambda: self.text("sel-id") == "contacts.list", LIMIT, "the list in the panel")
        self.press("scroll", "down")
        wait_for(lambda: not self.css("#boxes .box[data-id='Anna Berg']:not(.off-screen)"), LIMIT, "Anna Berg scrolled away")
        self.assertIn("› scroll contacts.list 0 ", self.text("reply"))
        self.press("scroll", "up")
        self.box("Anna Berg")
        self.assertFalse(self.css("#boxes .box[data-id='Anna Berg'].off-screen"))

        # A long press brings up the row's menu, which the screen line names as what is in front.
        self.select("Anna Berg")
        self.press("longpress")
        wait_for(lambda: "sheet over SampleApp.ContactsViewController" in self.text("screen-line"), LIMIT,
                 "the row's menu in front (the line says %r)" % self.text("screen-line"))
        self.press("back")
        wait_for(lambda: "nothing in front" in self.text("screen-line"), LIMIT, "the menu gone")
        self.assertEqual(self.screen_key(), "SampleApp.ContactsViewController")

        # A refusal's sentence stands out: nothing is left to go back to.
        self.press("back")
        refusal = self.driver.find_element("id", "refusal")
        wait_for(refusal.is_displayed, LIMIT, "the refusal")
        self.assertIn("nothing to go back to", refusal.text)

        # Typed into the search field from the page: the list keeps only the matching contacts.
        self.select("contacts.search")
        self.driver.find_element("id", "type-text").send_keys("Anna")
        self.press("type")
        wait_for(lambda: not self.css("#boxes .box[data-id='Ben Berg']") and self.css("#boxes .box[data-id='Anna Berg']"),
                 LIMIT, "only Anna Berg left in the list")
        self.assertFalse(self.refusal_shown())

        # The keyboard the field brought up covers the tab bar: the tap is refused until it is put away.
        self.select("tab.network")
        self.press("tap")
        wait_for(lambda: "under the software keyboard" in self.text("refusal"), LIMIT, "the keyboard's refusal")
        self.press("keyboard")
        self.assertFalse(self.refusal_shown())

        # The network screen's requests in the network tab, newest first: the rule's answer and its body.
        self.select("tab.network")
        self.press("tap")
        self.assertFalse(self.refusal_shown())
        self.css("#tab-network")[0].click()
        row = wait_for(lambda: next((r for r in self.css("#requests tbody tr")
                                     if "/contacts" in r.text and "rule /contacts -> 200" in r.text), None),
                       LIMIT, "the fixture-served request in the network tab")
        self.assertIn("200", row.text)
        seqs = [int(r.get_attribute("data-seq")) for r in self.css("#requests tbody tr")]
        self.assertGreater(len(seqs), 1)
        self.assertEqual(seqs, sorted(seqs, reverse=True))
        row.click()
        wait_for(lambda: "Fixture Person" in self.text("exchange-body"), LIMIT, "the request's captured body")
        self.assertIn("http://fixture.test/contacts", self.text("exchange-title"))

        # Without the token the inspector answers nothing but its refusal.
        driver.get(i.origin + "/api/reading")
        self.assertIn("token", driver.find_element("tag name", "body").text)

    def refusal_shown(self):
        return self.driver.find_element("id", "refusal").is_displayed()


if __name__ == "__main__":
    why = missing()
    if why:
        if os.environ.get("CI"):
            print("FAILED: %s; CI installs the browser, so this test must run there" % why)
            sys.exit(1)
        print("skipped: " + why)
        sys.exit(77)
    unittest.main(verbosity=2)
