"""Checks the runtime notices of an unpacked package against what the
link maps show was linked in: every archive and object that gave a
binary code, but the project's own, has a notice in the package; every
name in the table of notices was linked into one of the binaries; and
licenses/ holds the table's notices and nothing else.

A map is lld's (-map:FILE, as MSVC's linker writes one): each symbol line
ends with ARCHIVE:MEMBER, or with an object of its own. The project's
own objects are CMake's, NAME.c.obj, NAME.cc.obj and NAME.rc.res; an
archive made only of them is the project's too.

Usage: check_runtime_notices.py --package DIR --map FILE...
       --notice LINKED=licenses/NOTICE...
"""

import argparse
import os
import re
import sys

SYMBOL_LINE = re.compile(r"^ [0-9a-f]{4}:[0-9a-f]{8} +\S+ +[0-9a-f]{16} +(\S+)$")
OWN_OBJECT = re.compile(r"\.(c|cc)\.obj$|\.rc\.res$")


def linked_runtimes(map_path):
    """The archives and objects of others that gave the binary code."""
    members = {}
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            found = SYMBOL_LINE.match(line.rstrip("\n"))
            if not found or found.group(1).startswith("<"):
                continue
            archive, _, member = found.group(1).rpartition(":")
            members.setdefault(archive or member, set()).add(member)
    return {name for name, parts in members.items()
            if not all(OWN_OBJECT.search(part) for part in parts)}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--package", required=True)
    parser.add_argument("--map", action="append", required=True)
    parser.add_argument("--notice", action="append", required=True)
    return parser.parse_args()


def main():
    options = parse_arguments()
    notices = {}
    for entry in options.notice:
        linked, _, notice = entry.partition("=")
        notices.setdefault(linked, set()).add(notice)
    failures = []
    used = set()
    for map_path in options.map:
        binary = os.path.basename(map_path)
        runtimes = linked_runtimes(map_path)
        for name in sorted(runtimes - notices.keys()):
            failures.append(f"{binary}: {name} is linked in and has no "
                            "notice (cmake/runtime_notices.cmake)")
        used |= runtimes
        shipped = sorted(set().union(*(notices.get(n, set())
                                       for n in runtimes)))
        print(f"{binary}: {' '.join(sorted(runtimes))}\n"
              f"  notices: {' '.join(shipped)}")
    for name in sorted(notices.keys() - used):
        failures.append(f"{name} has a notice but is linked into none of "
                        "the binaries: take it out of the table")
    expected = set().union(*notices.values())
    for notice in sorted(expected):
        path = os.path.join(options.package, notice)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            failures.append(f"the package has no {notice}")
    licenses = os.path.join(options.package, "licenses")
    present = {f"licenses/{name}" for name in os.listdir(licenses)} \
        if os.path.isdir(licenses) else set()
    for stray in sorted(present - expected):
        failures.append(f"the package's {stray} is no notice of the table")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
