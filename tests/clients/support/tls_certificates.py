"""Certificates for the TLS tests, made at test time with the openssl
program in a directory of the test's own: a CA; a server certificate for
localhost and 127.0.0.1; client certificates whose role extension names
operator, viewer or guest, one without a role, and one from another CA.
Elliptic-curve keys (P-256), which are quick to make."""

import os
import ssl
import subprocess

ROLE_OID = "1.3.6.1.4.1.50316.802.1"
CLIENTS = ("operator", "viewer", "guest", "nobody", "stranger")


class Certificates:
    """Paths of PEM files: ca, other_ca, server and server_key, and
    client(name) and client_key(name) for each of CLIENTS."""

    def __init__(self, directory):
        self.directory = directory
        self.ca = self._path("ca.pem")
        self.other_ca = self._path("other-ca.pem")
        self.server = self._path("server.pem")
        self.server_key = self._path("server.key")

    def _path(self, name):
        return os.path.join(self.directory, name)

    def client(self, name):
        return self._path(name + ".pem")

    def client_key(self, name):
        return self._path(name + ".key")


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
             "ec_paramgen_curve:P-256", "-out", path)


def _ca(certificates, name, common_name):
    key = certificates._path(name + ".key")
    _key(key)
    _openssl("req", "-x509", "-new", "-key", key, "-days", "2", "-subj",
             "/CN=" + common_name, "-out", certificates._path(name + ".pem"),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key


def _leaf(certificates, name, ca, ca_key, extensions, serial):
    key = certificates._path(name + ".key")
    request = certificates._path(name + ".csr")
    extension_file = certificates._path(name + ".ext")
    _key(key)
    _openssl("req", "-new", "-key", key, "-subj", "/CN=" + name,
             "-out", request)
    with open(extension_file, "w") as out:
        out.write("\n".join(extensions) + "\n")
    _openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
             "-set_serial", str(serial), "-days", "2",
             "-extfile", extension_file,
             "-out", certificates._path(name + ".pem"))


def make(directory):
    """Makes every certificate in directory and returns their paths."""
    certificates = Certificates(directory)
    ca_key = _ca(certificates, "ca", "Modbus test CA")
    other_ca_key = _ca(certificates, "other-ca", "Another CA")
    _leaf(certificates, "server", certificates.ca, ca_key,
          ["subjectAltName=DNS:localhost,IP:127.0.0.1",
           "extendedKeyUsage=serverAuth"], 1)
    client = ["extendedKeyUsage=clientAuth"]
    for serial, role in enumerate(("operator", "viewer", "guest"), 2):
        _leaf(certificates, role, certificates.ca, ca_key,
              client + ["%s=ASN1:UTF8String:%s" % (ROLE_OID, role)], serial)
    _leaf(certificates, "nobody", certificates.ca, ca_key, client, 5)
    _leaf(certificates, "stranger", certificates.other_ca, other_ca_key,
          client + ["%s=ASN1:UTF8String:operator" % ROLE_OID], 6)
    return certificates


def serve_options(certificates, host_path, *roles):
    """`mbhost serve`'s options for TLS with client certificates of the CA,
    and --role for each of roles ("name=permissions")."""
    options = ["--tls-cert", host_path(certificates.server),
               "--tls-key", host_path(certificates.server_key),
               "--tls-client-ca", host_path(certificates.ca)]
    for role in roles:
        options += ["--role", role]
    return options


def client_hello():
    """The first flight of a real TLS client, to send in part."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        context.wrap_bio(incoming, outgoing).do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()
