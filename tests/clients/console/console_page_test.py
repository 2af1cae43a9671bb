"""mbhost's browser console in headless Chromium, against `mbhost serve
--console` with pymodbus as the other client: the page loads with no
console errors and draws its charts; a bookmarked URL opens its view; a
pymodbus write shows in the grid without a reload, and is marked; a value
set in the page is read back by pymodbus; an erase empties the table;
trends draw; under --read-only the controls are off; with a token the
page asks for it once. Optionally saves screenshots.

    console_page_test.py MBHOST MODULE [--screenshots DIR]
"""

import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from browser import Browser, available  # noqa: E402
from pymodbus.client import ModbusTcpClient  # noqa: E402
from support.serve_test import ServeProcess, check, skip  # noqa: E402


def console_url(server):
    for line in server.log:
        found = re.search(r"console on (http://\S+)", line)
        if found:
            return found.group(1)
    raise AssertionError("no console line in the log")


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
    return wait_for(browser, "const td = document.querySelector("
                    f"'td[data-address=\"{address}\"]');"
                    f"return td !== null && td.textContent === {json.dumps(text)};")


def modbus_client(server):
    client = ModbusTcpClient(server.host, port=server.port)
    check(client.connect(), "pymodbus connects", server)
    return client


def the_page(mbhost, module, shots):
    with ServeProcess(mbhost, module, "--console", "0") as server, \
            Browser(1280, 800) as browser:
        base = console_url(server)
        client = modbus_client(server)
        check(not client.write_registers(777, [1007, 1008], slave=5).isError(),
              "pymodbus writes", server)
        browser.open(f"{base}?unit=5&table=holding-registers&address=777")
        check(cell_shows(browser, 777, "1007"),
              "the bookmarked address shows its value", server)
        check(browser.run("return document.getElementById('unit').value") == "5"
              and browser.run("return document.getElementById('table').value")
              == "holding-registers", "the bookmarked unit and table", server)
        check(browser.run("return document.querySelector('td.selected')"
                          ".dataset.address") == "777",
              "the bookmarked address is selected", server)
        check(wait_for(browser, "return document.querySelectorAll("
                       "'#traffic-chart canvas').length") == 1,
              "the traffic chart is drawn", server)
        check(wait_for(browser, "return document.querySelectorAll("
                       "'#connections-body tr').length") == 1,
              "the connection is listed", server)
        check(wait_for(browser, "return document.querySelectorAll("
                       "'#requests-body tr').length > 0"),
              "the requests are listed", server)

        # Another client's write shows without a reload, and is marked.
        client.write_registers(790, [0x1234], slave=5)
        check(cell_shows(browser, 790, "4660"), "a pymodbus write shows", server)
        check(browser.run("return document.querySelector('td[data-address="
                          "\"790\"]').classList.contains('changed')"),
              "a pymodbus write is marked", server)

        # Set in place, as hex: pymodbus reads it back.
        browser.run("const f = document.getElementById('format');"
                    "f.value = 'hex'; f.dispatchEvent(new Event('change'));")
        check(cell_shows(browser, 778, "0x03F0"), "the grid shows hex", server)
        browser.run("const td = document.querySelector('td[data-address=\"778\"]');"
                    "td.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
                    "const input = td.querySelector('input'); input.value = 'BEEF';"
                    "input.dispatchEvent(new KeyboardEvent('keydown',"
                    " {key: 'Enter', bubbles: true}));")
        check(cell_shows(browser, 778, "0xBEEF"), "a value set in place shows",
              server)
        check(client.read_holding_registers(778, 1, slave=5).registers
              == [0xBEEF], "pymodbus reads the value set in the page", server)

        # A trend draws.
        browser.run("document.querySelector('td[data-address=\"777\"]').click();"
                    "document.getElementById('trend-selected').click();")
        check(wait_for(browser, "return document.querySelectorAll("
                       "'#trend-chart canvas').length") == 1,
              "the trend chart is drawn", server)
        if shots:
            time.sleep(2)
            browser.screenshot(f"{shots}/console.png")
            browser.resize(390, 844)
            time.sleep(1)
            browser.screenshot(f"{shots}/console-phone.png")
            browser.resize(1280, 800)

        # An erase empties the table.
        browser.run("window.confirm = () => true;"
                    "document.getElementById('erase-table').click();")
        check(cell_shows(browser, 777, "0x0000"), "the erase empties the grid",
              server)
        check(client.read_holding_registers(777, 1, slave=5).isError(),
              "the erased table holds nothing for pymodbus", server)
        errors = browser.errors()
        check(errors == [], f"no console errors {errors}", server)
        client.close()


def read_only(mbhost, module):
    with ServeProcess(mbhost, module, "--console", "0", "--read-only") as server, \
            Browser(1280, 800) as browser:
        browser.open(console_url(server))
        check(wait_for(browser, "return !document.getElementById('read-only')"
                       ".hidden"), "a read-only server is named so", server)
        check(browser.run("return ['block-write', 'erase-table', 'edit-selected',"
                          " 'block-values'].every((id) =>"
                          " document.getElementById(id).disabled)"),
              "a read-only server's controls are off", server)
        check(browser.errors() == [], "no console errors under --read-only",
              server)


def token(mbhost, module):
    handle, path = tempfile.mkstemp()
    with os.fdopen(handle, "w") as out:
        out.write("open-sesame\n")
    try:
        with ServeProcess(mbhost, module, "--console", "0", "--console-token",
                          path) as server, Browser(1280, 800) as browser:
            browser.open(console_url(server))
            check(wait_for(browser, "return document.querySelector("
                           "'input[type=password]') !== null"),
                  "the page asks for the token", server)
            browser.run("const input = document.querySelector("
                        "'input[type=password]'); input.value = 'open-sesame';"
                        "input.form.requestSubmit();")
            check(wait_for(browser, "return document.querySelectorAll("
                           "'#traffic-chart canvas').length") == 1,
                  "the page works once given the token", server)
    finally:
        os.unlink(path)


def main():
    if not available():
        skip("chromium or chromedriver not installed")
    mbhost, module = sys.argv[1], sys.argv[2]
    shots = (sys.argv[sys.argv.index("--screenshots") + 1]
             if "--screenshots" in sys.argv else None)
    the_page(mbhost, module, shots)
    read_only(mbhost, module)
    token(mbhost, module)
    print("console page: every check passed")


if __name__ == "__main__":
    main()
