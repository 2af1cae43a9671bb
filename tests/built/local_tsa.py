"""Runs a command with a time-stamping authority of its own at hand: an
RFC 3161 authority over HTTP on 127.0.0.1, whose answers `openssl ts
-reply` makes, with a throwaway CA and authority certificate that are made
when DIR holds none valid for another day (elliptic-curve keys, quick to
make) and kept there.
The command finds the authority's URL in MODBUS_SERVER_SIGN_TSA and its CA
in MODBUS_SERVER_SIGN_TSA_CA; the authority stops when the command ends,
and the command's exit status is this script's.

Usage: local_tsa.py DIR -- COMMAND [ARGUMENT...]"""

import http.server
import os
import subprocess
import sys
import tempfile
import threading

CONFIG = """\
[tsa]
default_tsa = local
[local]
serial = {directory}/tsa-serial
signer_cert = {directory}/tsa.pem
signer_key = {directory}/tsa.key
signer_digest = sha256
default_policy = 2.999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True,
                          stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


def valid_for_a_day(certificate):
    return subprocess.run(
        ["openssl", "x509", "-in", certificate, "-noout", "-checkend",
         "86400"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


def make_authority(directory):
    """The CA and the authority's certificate, unless both are there and
    valid for another day."""
    if all(valid_for_a_day(os.path.join(directory, name))
           for name in ("tsa-ca.pem", "tsa.pem")):
        return
    os.makedirs(directory, exist_ok=True)

    def path(name):
        return os.path.join(directory, name)

    for key in ("tsa-ca.key", "tsa.key"):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                "ec_paramgen_curve:P-256", "-out", path(key))
    openssl("req", "-x509", "-new", "-key", path("tsa-ca.key"), "-days", "7",
            "-subj", "/CN=MODBUS_SERVER test time-stamping CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-out", path("tsa-ca.pem"))
    openssl("req", "-new", "-key", path("tsa.key"),
            "-subj", "/CN=MODBUS_SERVER test time-stamping authority",
            "-out", path("tsa.csr"))
    with open(path("tsa.ext"), "w") as extensions:
        extensions.write("extendedKeyUsage=critical,timeStamping\n"
                         "keyUsage=critical,digitalSignature\n")
    openssl("x509", "-req", "-in", path("tsa.csr"), "-CA", path("tsa-ca.pem"),
            "-CAkey", path("tsa-ca.key"), "-set_serial", "1", "-days", "7",
            "-extfile", path("tsa.ext"), "-out", path("tsa.pem"))


def handler_for(directory):
    class TimeStampHandler(http.server.BaseHTTPRequestHandler):
        """Answers each POSTed time-stamp query with openssl's reply."""

        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            try:
                reply = self.reply_to(query)
            except subprocess.CalledProcessError as error:
                self.send_error(500, error.stderr.decode(errors="replace"))
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        @staticmethod
        def reply_to(query):
            with tempfile.TemporaryDirectory() as scratch:
                query_file = os.path.join(scratch, "query.tsq")
                with open(query_file, "wb") as out:
                    out.write(query)
                return openssl("ts", "-reply", "-config",
                               os.path.join(directory, "tsa.cnf"),
                               "-queryfile", query_file)

        def log_message(self, *args):
            pass

    return TimeStampHandler


def write_config(directory):
    with open(os.path.join(directory, "tsa-serial"), "w") as serial:
        serial.write("01\n")
    with open(os.path.join(directory, "tsa.cnf"), "w") as config:
        config.write(CONFIG.format(directory=os.path.abspath(directory)))


def main(directory, command):
    make_authority(directory)
    write_config(directory)
    server = http.server.HTTPServer(("127.0.0.1", 0), handler_for(directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    environment = dict(
        os.environ,
        MODBUS_SERVER_SIGN_TSA="http://127.0.0.1:%d/" % server.server_port,
        MODBUS_SERVER_SIGN_TSA_CA=os.path.abspath(
            os.path.join(directory, "tsa-ca.pem")))
    try:
        return subprocess.run(command, env=environment).returncode
    finally:
        server.shutdown()


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[3:]))
