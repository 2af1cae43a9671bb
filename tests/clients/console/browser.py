"""Headless Chromium through Selenium, for the tests of mbhost's browser
console: opens a page, collects what the page logged to the browser's
console, takes screenshots."""

import base64
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def available():
    """Whether Chromium, its driver and Selenium are all here."""
    return bool(shutil.which("chromium") and shutil.which("chromedriver"))


class Browser:
    """A headless Chromium window of width x height CSS pixels."""

    def __init__(self, width=1280, height=800, dark=False):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--hide-scrollbars",
                         f"--window-size={width},{height}",
                         "--force-device-scale-factor=1"):
            options.add_argument(argument)
        if dark:
            options.add_argument("--force-dark-mode")
            options.add_argument("--blink-settings=preferredColorScheme=0")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(
            service=Service(shutil.which("chromedriver")), options=options)
        self.resize(width, height)
        self.driver.set_page_load_timeout(30)

    def resize(self, width, height):
        """Sets the viewport (not the window) to width x height."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1,
            "mobile": width < 600})

    def open(self, url):
        self.driver.get(url)

    def console(self):
        """The entries logged since the last call: {level, message, ...}."""
        return self.driver.get_log("browser")

    def errors(self):
        """The console's errors since the last call, as their messages."""
        return [entry["message"] for entry in self.console()
                if entry["level"] == "SEVERE"]

    def screenshot(self, path, full_page=False):
        """A PNG of the viewport, or of the whole page when full_page."""
        if not full_page:
            self.driver.save_screenshot(path)
            return
        metrics = self.driver.execute_cdp_cmd("Page.getLayoutMetrics", {})
        size = metrics["cssContentSize"]
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"],
                     "height": size["height"], "scale": 1}})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def close(self):
        self.driver.quit()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
