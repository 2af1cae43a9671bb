"""Calls on the console of `mbhost serve --console 0`: its address, from
the start-up line, and one HTTP call, its reply parsed when it is JSON."""

import json
import re
import urllib.error
import urllib.request

from support.serve_test import check

URL = re.compile(r"console on (http://\S+/)")


def console_url(server):
    check(server.logged(lambda line: URL.search(line)), "console line", server)
    return next(URL.search(line).group(1) for line in server.log
                if URL.search(line))


def call(url, method="GET", body=None, headers=None):
    """(status, headers, parsed body or text) of one call."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            status, head, text = response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        status, head, text = error.code, error.headers, error.read()
    if head.get("Content-Type", "").startswith("application/json"):
        return status, head, json.loads(text)
    return status, head, text.decode()
