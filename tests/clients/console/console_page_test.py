"""mbhost's browser console in headless Chromium, against the stand-in
server: the page loads with no console errors and draws its charts; a
bookmarked URL opens its view; a value changed in place reaches the
server; a write by another client shows in the grid; under a read-only
server the controls are off. Optionally saves screenshots.

    console_page_test.py WEB_DIR UPLOT_DIST_DIR [--screenshots DIR]
"""

import json
import sys
import time
import urllib.request

from browser import Browser, available
from stand_in_server import serve

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def wait_for(browser, script, timeout=5.0):
    """The script's value once it is truthy, or its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = browser.run(script)
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def cell_shows(browser, address, text):
    """Whether the grid's cell of address shows text within a few seconds."""
    return wait_for(browser, f"const td = document.querySelector('td[data-address=\"{address}\"]');"
                             f"return td !== null && td.textContent === {json.dumps(text)};")


def post(base, body):
    request = urllib.request.Request(f"{base}api/memory", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(request).read()


def main():
    if not available():
        print("skipped: chromium or chromedriver not installed")
        return 77
    web_dir, uplot_dir = sys.argv[1], sys.argv[2]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None

    server, stop = serve(web_dir, uplot_dir)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    with Browser(1280, 800) as browser:
        browser.open(f"{base}?unit=5&table=holding-registers&address=777")
        check(cell_shows(browser, 777, "1007"), "the bookmarked address shows its value")
        check(browser.run("return document.getElementById('unit').value") == "5"
              and browser.run("return document.getElementById('table').value") == "holding-registers",
              "the bookmarked unit and table are picked")
        check(browser.run("return document.querySelector('td.selected').dataset.address") == "777",
              "the bookmarked address is selected")
        check(browser.run("return document.title") == "mbhost console — MODBUS SERVER", "the title")
        check(wait_for(browser, "return document.querySelectorAll('#traffic-chart canvas').length") == 1,
              "the traffic chart is drawn")
        check(wait_for(browser, "return document.querySelectorAll('#connections-body tr').length") == 2,
              "the connections are listed")
        check(wait_for(browser, "return document.querySelectorAll('#requests-body tr').length > 0"),
              "the requests are listed")
        check(wait_for(browser, "return document.querySelector('#parts .chip') !== null"),
              "the written parts are listed")

        # Changed in place, as hex: the server gets the word.
        browser.run("document.getElementById('format').value = 'hex';"
                    "document.getElementById('format').dispatchEvent(new Event('change'));")
        check("format=hex" in browser.run("return location.search"), "the format goes into the URL")
        check(cell_shows(browser, 778, "0x03F0"), "the grid shows hex")
        browser.run("const td = document.querySelector('td[data-address=\"778\"]');"
                    "td.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
                    "const input = td.querySelector('input'); input.value = 'BEEF';"
                    "input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));")
        check(cell_shows(browser, 778, "0xBEEF"), "a value changed in place shows")
        words = json.load(urllib.request.urlopen(
            f"{base}api/memory?unit=5&table=holding-registers&address=778&count=1"))["words"]
        check(words == [0xBEEF], "a value changed in place reaches the server")

        # Another client's write shows, and is marked.
        post(base, {"unit": 5, "table": "holding-registers", "address": 790, "words": [0x1234]})
        check(cell_shows(browser, 790, "0x1234"), "another client's write shows")
        check(browser.run("return document.querySelector('td[data-address=\"790\"]').classList.contains('changed')"),
              "another client's write is marked")

        # A trend of the register that counts.
        browser.open(f"{base}?unit=1&table=holding-registers&address=0")
        cell_shows(browser, 1, "100")
        browser.run("document.querySelector('td[data-address=\"1\"]').click();"
                    "document.getElementById('trend-selected').click();"
                    "document.querySelector('td[data-address=\"0\"]').click();"
                    "document.getElementById('trend-selected').click();")
        check(wait_for(browser, "return document.querySelectorAll('#trend-list li').length") == 2,
              "two registers are trended")
        check(wait_for(browser, "return document.querySelectorAll('#trend-chart canvas').length") == 1,
              "the trend chart is drawn")
        errors = browser.errors()
        check(errors == [], f"no console errors {errors}")
        if shots:
            time.sleep(3)
            browser.screenshot(f"{shots}/console.png")
            browser.resize(390, 844)
            browser.open(f"{base}?unit=5&table=holding-registers&address=770")
            time.sleep(2)
            browser.screenshot(f"{shots}/console-phone.png")
    stop.set()
    server.shutdown()

    server, stop = serve(web_dir, uplot_dir, read_only=True)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    with Browser(1280, 800) as browser:
        browser.open(base)
        check(wait_for(browser, "return !document.getElementById('read-only').hidden"),
              "a read-only server is named so")
        check(browser.run("return ['block-write', 'erase-table', 'edit-selected', 'block-values']"
                          ".every((id) => document.getElementById(id).disabled)"),
              "a read-only server's controls are off")
        check(browser.errors() == [], "no console errors under a read-only server")
    stop.set()
    server.shutdown()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
