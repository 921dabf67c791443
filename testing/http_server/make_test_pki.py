#!/usr/bin/env python3
"""Makes throw-away TLS material for tests with the openssl command line:

  ca.pem / ca.key                 a test CA
  server.pem / server.key         a server certificate for 127.0.0.1 and localhost, issued by the CA
  selfsigned.pem / selfsigned.key a self-signed server certificate for the same names
  trusted-bundle.pem              (with --bundle SYSTEM) the system bundle, when it exists,
                                  followed by ca.pem

Usage: make_test_pki.py OUTDIR [--bundle /etc/ssl/certs/ca-certificates.crt]"""

import argparse
import os
import subprocess

NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make(out, bundle):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    openssl("req", "-x509", *KEY, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
            "-subj", "/CN=Marovia Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *KEY, "-keyout", p("server.key"), "-out", p("server.csr"),
            "-subj", "/CN=127.0.0.1")
    with open(p("server.ext"), "w") as ext:
        ext.write(NAMES + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
    openssl("req", "-x509", *KEY, "-keyout", p("selfsigned.key"), "-out", p("selfsigned.pem"),
            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", NAMES)
    if bundle:
        with open(p("trusted-bundle.pem"), "wb") as out_file:
            if os.path.exists(bundle):  # a bare machine may have no bundle yet
                with open(bundle, "rb") as system:
                    out_file.write(system.read())
            with open(p("ca.pem"), "rb") as ca:
                out_file.write(b"\n" + ca.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--bundle", help="system CA bundle to extend with the test CA")
    args = parser.parse_args()
    make(args.outdir, args.bundle)


if __name__ == "__main__":
    main()
