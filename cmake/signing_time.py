"""Prints the time, in seconds since 1970, that a signature with a
certificate states as its signing time: the commit's time when the
certificate's validity covers it, else the nearest moment that it covers,
its notBefore for a commit before it and its notAfter for one after it.
The same commit and certificate give the same time, and with it the same
signature.

Usage: signing_time.py CERTIFICATE COMMIT_SECONDS
CERTIFICATE is a PEM file; its first certificate counts. openssl reads it."""

import ssl
import subprocess
import sys


def validity(dates):
    """(notBefore, notAfter) in seconds since 1970, from the lines
    "notBefore=Dec 26 04:37:44 2026 GMT" and "notAfter=..." that
    `openssl x509 -startdate -enddate` prints."""
    fields = dict(line.split("=", 1) for line in dates.splitlines() if line)
    return (int(ssl.cert_time_to_seconds(fields["notBefore"])),
            int(ssl.cert_time_to_seconds(fields["notAfter"])))


def signing_time(commit_seconds, dates):
    not_before, not_after = validity(dates)
    return min(max(commit_seconds, not_before), not_after)


def main(certificate, commit_seconds):
    dates = subprocess.run(
        ["openssl", "x509", "-noout", "-startdate", "-enddate", "-in",
         certificate], check=True, capture_output=True, text=True).stdout
    print(signing_time(int(commit_seconds), dates))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
