"""The console of `mbhost serve --console 0` over HTTP: each call, the
token, a foreign Origin, --read-only, a pymodbus write seen by GET
/api/memory, a POST seen by a pymodbus read, and a `changed` event after a
write.

Usage: console_api_test.py MBHOST MODULE
"""

import os
import sys
import tempfile
import threading
import urllib.error
import urllib.request

from pymodbus.client import ModbusTcpClient

from support.console_calls import call, console_url
from support.serve_test import ServeProcess, check


def each_call(mbhost, module):
    with ServeProcess(mbhost, module, "--console", "0") as server:
        base = console_url(server)
        status, head, body = call(base + "api/status")
        check(status == 200 and body["device"] == "MODBUS SERVER" and
              body["readOnly"] is False and
              body["modbus"] == ["%s:%d" % (server.host, server.port)],
              "status %r" % body, server)
        check(head["Cache-Control"] == "no-store" and
              head["X-Content-Type-Options"] == "nosniff" and
              head["Content-Security-Policy"] == "default-src 'self'",
              "headers", server)

        client = ModbusTcpClient(server.host, port=server.port)
        check(client.connect(), "pymodbus connects", server)
        check(not client.write_registers(10, [1, 2, 3], slave=4).isError(),
              "pymodbus write", server)
        status, _, body = call(base + "api/memory?unit=4&table="
                               "holding-registers&address=9&count=5")
        check(status == 200 and body["words"] == [0, 1, 2, 3, 0],
              "pymodbus write seen by the console: %r" % body, server)

        events = []
        stream = urllib.request.urlopen(base + "api/events", timeout=10)

        def read_events():
            for line in stream:
                events.append(line.decode())
                if line.startswith(b"data: {\"address\":20"):
                    return
        reader = threading.Thread(target=read_events, daemon=True)
        reader.start()
        status, _, body = call(base + "api/memory", "POST",
                               {"unit": 4, "table": "holding-registers",
                                "address": 20, "words": [77, 88]})
        check(status == 200 and body == {"written": 2}, "POST", server)
        check(client.read_holding_registers(20, 2, slave=4).registers ==
              [77, 88], "POST seen by pymodbus", server)
        reader.join(10)
        check(any('"address":20,"count":2,"table":"holding-registers",'
                  '"unit":4' in line for line in events),
              "changed event: %r" % events, server)
        stream.close()

        status, _, body = call(base + "api/tables")
        check({"unit": 4, "table": "holding-registers",
               "parts": [[10, 3], [20, 2]]} in body["tables"],
              "tables %r" % body, server)
        status, _, body = call(base + "api/connections")
        check(status == 200 and len(body["connections"]) == 1 and
              body["connections"][0]["requests"] == 2 and
              body["connections"][0]["tls"] is None,
              "connections %r" % body, server)
        status, _, body = call(base + "api/requests?after=0")
        check([r["function"] for r in body["requests"]][:2] == [16, 3],
              "requests %r" % body, server)
        status, _, body = call(base + "api/traffic")
        check(status == 200 and body["seconds"], "traffic %r" % body, server)
        status, _, text = call(base + "metrics")
        check('mbhost_requests_total{function="16"} 1' in text and
              "mbhost_connections 1\n" in text, "metrics " + text, server)
        client.close()

        status, _, body = call(base + "api/memory?unit=4&table=coils",
                               "DELETE")
        check(status == 200, "DELETE", server)
        status, _, body = call(base + "api/memory?unit=4&table=nothing"
                               "&address=0&count=1")
        check(status == 400 and "table" in body["error"], "bad table", server)
        status, _, body = call(base + "api/memory", "POST", {"unit": 4},
                               {"Origin": "http://evil.example"})
        check(status == 403, "foreign origin", server)
        request = urllib.request.Request(base + "api/memory",
                                         data=b" " * (2 << 20), method="POST")
        try:
            urllib.request.urlopen(request, timeout=10)
            check(False, "413", server)
        except urllib.error.HTTPError as error:
            check(error.code == 413, "413: %d" % error.code, server)
        except (ConnectionError, urllib.error.URLError):
            pass  # the server may close before the body is sent whole


def token_and_read_only(mbhost, module):
    with tempfile.TemporaryDirectory() as directory:
        token_file = os.path.join(directory, "token")
        with open(token_file, "w") as file:
            file.write("open-sesame\n")
        with ServeProcess(mbhost, module, "--console", "0", "--console-token",
                          token_file, "--read-only") as server:
            base = console_url(server)
            check(not any("open-sesame" in line for line in server.log),
                  "the token is never logged", server)
            check(call(base + "api/status")[0] == 401, "no token", server)
            status, _, body = call(base + "api/status", headers={
                "Authorization": "Bearer open-sesame"})
            check(status == 200 and body["readOnly"] is True, "bearer", server)
            status, head, _ = call(base + "api/login", "POST",
                                   {"token": "open-sesame"})
            cookie = head["Set-Cookie"].split(";")[0]
            check(status == 200 and
                  call(base + "api/tables", headers={"Cookie": cookie})[0]
                  == 200, "login cookie", server)
            status, _, body = call(base + "api/memory", "POST",
                                   {"unit": 1, "table": "coils", "address": 0,
                                    "words": [1]},
                                   {"Authorization": "Bearer open-sesame"})
            check(status == 403 and body == {"error": "read-only"},
                  "read-only", server)


def preloaded(mbhost, module):
    """What --preload wrote and erased is listed like any write."""
    handle, preload = tempfile.mkstemp(suffix=".scn")
    with os.fdopen(handle, "w") as out:
        out.write("write fc 3 unit 9 address 100 words 11 22 33\n"
                  "write fc 1 unit 9 address 0 words 1 0 1\n"
                  "erase fc 1 unit 9\n")
    server = ServeProcess(mbhost, module, "--console", "0", "--preload",
                          preload)
    os.unlink(preload)
    with server:
        status, _, body = call(console_url(server) + "api/tables")
        check(status == 200 and body["tables"] == [
            {"unit": 9, "table": "holding-registers", "parts": [[100, 3]]}],
            "preloaded tables %r" % body, server)


def main():
    mbhost, module = sys.argv[1:3]
    each_call(mbhost, module)
    token_and_read_only(mbhost, module)
    preloaded(mbhost, module)


if __name__ == "__main__":
    main()
