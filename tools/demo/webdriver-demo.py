#!/usr/bin/python3
"""The sample app through `quobel webdriver`, driven by Selenium's Python bindings as a test suite would:
a session that starts the app, a find and a click, a field typed into and read back, a screenshot.
Usage: webdriver-demo.py BUILD_DIR"""
import os
import subprocess
import sys

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.options import ArgOptions

build = sys.argv[1]
server = subprocess.Popen([f"{build}/bin/quobel", "webdriver", "--port", "0"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


# Colours on a terminal only, and never with NO_COLOR set.
COLOUR = sys.stdout.isatty() and not os.environ.get("NO_COLOR")


def show(line):
    print(f"\033[36m>\033[0m {line}" if COLOUR else f"> {line}")


status = 0
try:
    url = server.stdout.readline().split()[-1]  # "listening http://127.0.0.1:PORT/"
    print(f"    quobel webdriver is listening at {url}")
    options = ArgOptions()
    options.set_capability("platformName", "iOS")
    options.set_capability("appium:app", os.path.abspath(f"{build}/bin/quobel-sample-app"))
    show(f"webdriver.Remote({url!r}, options)  # platformName iOS, appium:app the sample app")
    driver = webdriver.Remote(command_executor=url, options=options)
    try:
        show('driver.find_element("accessibility id", "tab.settings").click()')
        driver.find_element("accessibility id", "tab.settings").click()
        show('name = driver.find_element(By.XPATH, "//XCUIElementTypeTextField[@name=\'settings.name\']")')
        name = driver.find_element(By.XPATH, "//XCUIElementTypeTextField[@name='settings.name']")
        show('name.send_keys("Ada" + Keys.RETURN); name.text')
        name.send_keys("Ada" + Keys.RETURN)
        print(f"    {name.text!r}")
        shot = os.path.join(build, "demo", "webdriver.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        show(f"driver.save_screenshot({shot!r})")
        driver.save_screenshot(shot)
        if name.text != "Ada":
            status = 1
    finally:
        show("driver.quit()  # the app ends with its session")
        driver.quit()
except Exception as error:  # the demo reports any failure of the exchange and goes on to stop the server
    print(f"the WebDriver exchange failed: {error!r}", file=sys.stderr)
    status = 1
finally:
    server.terminate()
    server.wait(timeout=30)
sys.exit(status)
