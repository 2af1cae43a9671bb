"""The signing time that cmake/signing_time.py gives: for a table of commit
times against one validity, the commit's time when the validity covers it
and the nearest end of the validity otherwise, the validity read as openssl
prints it (a day of one digit padded with a space, a leap day); and for a
certificate made at test time, read with openssl, the moment it was made
for a commit long before it and a day later for one long after.

Usage: signing_time_test.py SOURCE_DIR"""

import os
import runpy
import subprocess
import sys
import tempfile
import time

failures = 0


def check(condition, text):
    global failures
    if not condition:
        failures += 1
        print("FAIL: " + text, file=sys.stderr)


def load(source_dir):
    """The script's path, and its functions by name."""
    path = os.path.join(source_dir, "cmake", "signing_time.py")
    return path, runpy.run_path(path)


# 2024-02-29T12:00:00Z to 2025-03-01T00:00:00Z.
DATES = ("notBefore=Feb 29 12:00:00 2024 GMT\n"
         "notAfter=Mar  1 00:00:00 2025 GMT\n")
NOT_BEFORE = 1709208000
NOT_AFTER = 1740787200
CASES = [
    ("the commit long before the validity", 0, NOT_BEFORE),
    ("the commit a second before it", NOT_BEFORE - 1, NOT_BEFORE),
    ("the commit at its first second", NOT_BEFORE, NOT_BEFORE),
    ("the commit within it", 1720000000, 1720000000),
    ("the commit at its last second", NOT_AFTER, NOT_AFTER),
    ("the commit a second after it", NOT_AFTER + 1, NOT_AFTER),
    ("the commit in 2100", 4102444800, NOT_AFTER),
]


def check_table(functions):
    for name, commit, expected in CASES:
        got = functions["signing_time"](commit, DATES)
        check(got == expected, "%s: %d, expected %d" % (name, got, expected))


def signing_time_of(path, certificate, commit):
    return int(subprocess.run([sys.executable, path, certificate, str(commit)],
                              check=True, capture_output=True,
                              text=True).stdout)


def check_certificate(path):
    with tempfile.TemporaryDirectory() as directory:
        certificate = os.path.join(directory, "cert.pem")
        made = time.time()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "1", "-subj", "/CN=signing time test",
                        "-keyout", os.path.join(directory, "key.pem"),
                        "-out", certificate],
                       check=True, capture_output=True)
        first = signing_time_of(path, certificate, 0)
        last = signing_time_of(path, certificate, 1 << 40)
        check(abs(first - made) < 60,
              "a new certificate: first %d, made at %d" % (first, made))
        check(last - first == 86400,
              "a certificate of a day: from %d to %d" % (first, last))


def main(source_dir):
    path, functions = load(source_dir)
    check_table(functions)
    check_certificate(path)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
