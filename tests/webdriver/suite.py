"""The sample app driven through `quobel webdriver` by Selenium's Python bindings, as a user's own suite
would drive it. Usage: suite.py SERVER_URL APP"""
import os
import sys
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import ElementClickInterceptedException, NoSuchElementException
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.support.ui import WebDriverWait

SERVER, APP = sys.argv[1], sys.argv[2]
ACCESSIBILITY_ID = "accessibility id"


def start_session():
    options = ArgOptions()
    options.set_capability("platformName", "iOS")
    options.set_capability("appium:app", APP)
    return webdriver.Remote(command_executor=SERVER, options=options)


def app_pid(driver):
    return driver.execute_script("mobile: activeAppInfo")["pid"]


def running(pid):
    return os.path.exists(f"/proc/{pid}")


class SampleApp(unittest.TestCase):
    def setUp(self):
        self.driver = start_session()
        self.addCleanup(self.driver.quit)
        self.driver.implicitly_wait(5)

    def wait_until(self, condition, message):
        WebDriverWait(self.driver, 10, poll_frequency=0.1).until(lambda _: condition(), message)

    def test_find_click_type_and_back(self):
        d = self.driver
        d.find_element(ACCESSIBILITY_ID, "tab.settings").click()
        self.assertTrue(d.find_element(ACCESSIBILITY_ID, "tab.settings").is_selected())
        name = d.find_element(By.XPATH, "//XCUIElementTypeTextField[@name='settings.name']")
        name.send_keys("Zoe" + Keys.RETURN)  # Return puts the keyboard away
        self.assertEqual(name.text, "Zoe")
        self.assertEqual(name.get_attribute("value"), "Zoe")

        d.find_element(ACCESSIBILITY_ID, "tab.contacts").click()
        d.find_element(ACCESSIBILITY_ID, "Anna Berg").click()
        d.find_element(ACCESSIBILITY_ID, "detail.edit")
        self.assertEqual(d.title, "SampleApp.ContactDetailViewController")
        d.back()
        self.wait_until(lambda: 'name="contacts.search"' in d.page_source and "detail.edit" not in d.page_source,
                        "the page source still shows the detail screen after back")

    def test_alert_accepted(self):
        d = self.driver
        d.find_element(ACCESSIBILITY_ID, "Anna Berg").click()
        d.find_element(ACCESSIBILITY_ID, "detail.delete").click()
        alert = d.switch_to.alert
        self.assertEqual(alert.text, "Delete Anna Berg?\nThis cannot be undone.")
        alert.accept()
        # The contact is deleted and the list is back in front without it.
        self.wait_until(lambda: d.find_elements(ACCESSIBILITY_ID, "Ben Berg"), "the list did not come back")
        d.implicitly_wait(0)
        self.assertEqual(d.find_elements(ACCESSIBILITY_ID, "Anna Berg"), [])
        self.assertIn('label="199 contacts"', d.page_source)

    def test_swipe_by_actions_and_scroll_to_a_row(self):
        d = self.driver
        row = d.find_element(ACCESSIBILITY_ID, "Greta Berg")
        top = row.rect["y"]
        finger = PointerInput(interaction.POINTER_TOUCH, "finger")
        swipe = ActionBuilder(d, mouse=finger, duration=300)
        swipe.pointer_action.move_to_location(200, 600).pointer_down().move_to_location(200, 400).release()
        swipe.perform()
        self.assertAlmostEqual(d.find_element(ACCESSIBILITY_ID, "Greta Berg").rect["y"], top - 200, delta=20)

        d.execute_script("mobile: scroll", {"name": "Mia Fischer"})
        mia = d.find_element(ACCESSIBILITY_ID, "Mia Fischer")
        self.assertTrue(mia.is_displayed())
        self.assertTrue(0 <= mia.rect["y"] < d.get_window_size()["height"])

    def test_screenshot_is_a_png(self):
        png = self.driver.get_screenshot_as_png()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(png), 1000)

    def test_missing_and_covered_elements(self):
        d = self.driver
        d.implicitly_wait(0)
        with self.assertRaises(NoSuchElementException):
            d.find_element(ACCESSIBILITY_ID, "no.such.element")
        # The software keyboard, up for the search field, covers the New contact button.
        d.find_element(ACCESSIBILITY_ID, "contacts.search").send_keys("Anna")
        with self.assertRaises(ElementClickInterceptedException) as refused:
            d.find_element(ACCESSIBILITY_ID, "contacts.add").click()
        self.assertIn("keyboard", refused.exception.msg)
        self.assertEqual(d.title, "SampleApp.ContactsViewController")


class Sessions(unittest.TestCase):
    def test_two_sessions_at_once_each_on_its_own_app(self):
        first, second = start_session(), start_session()
        try:
            self.assertNotEqual(app_pid(first), app_pid(second))
            first.find_element(ACCESSIBILITY_ID, "tab.settings").click()
            self.assertTrue(first.find_element(ACCESSIBILITY_ID, "tab.settings").is_selected())
            self.assertTrue(second.find_element(ACCESSIBILITY_ID, "tab.contacts").is_selected())
        finally:
            first.quit()
            second.quit()

    def test_the_app_ends_with_its_session(self):
        driver = start_session()
        pid = app_pid(driver)
        self.assertTrue(running(pid))
        driver.quit()
        deadline = time.monotonic() + 10
        while running(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(running(pid), f"the app (pid {pid}) outlived its session")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
