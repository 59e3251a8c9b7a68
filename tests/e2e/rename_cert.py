#!/usr/bin/env python3
"""Writes a certificate again with another issuer or subject, given as DER in hex.

    rename_cert.py CERT.pem [--issuer HEX] [--subject HEX] [--sign KEY.pem] > OUT.pem

The name's bytes are put in as given, however OpenSSL would write the name (an RDN with no
attribute, a BIT STRING with other unused bits). With --sign the to-be-signed part is
signed again with KEY (ECDSA with SHA-256, as the test CAs sign); without, the old
signature is kept (a certificate used only to issue others from, as openssl x509 -CA does).
"""
import argparse
import base64
import subprocess
import sys


def read_tlv(data, at):
    """The element at `at`: (start, contents start, end)."""
    n = data[at + 1]
    body = at + 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[body:body + count], "big")
        body += count
    return at, body, body + n


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + body


def elements(data, start, end):
    out = []
    while start < end:
        s, _, e = read_tlv(data, start)
        out.append(data[s:e])
        start = e
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cert")
    ap.add_argument("--issuer")
    ap.add_argument("--subject")
    ap.add_argument("--sign")
    args = ap.parse_args()
    pem = open(args.cert).read()
    b64 = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    der = base64.b64decode("".join(b64.split()))
    _, body, end = read_tlv(der, 0)
    tbs, alg, sig = elements(der, body, end)
    _, tbody, tend = read_tlv(tbs, 0)
    fields = elements(tbs, tbody, tend)
    first = 1 if fields[0][0] == 0xA0 else 0  # the version, when it is written
    if args.issuer:
        fields[first + 2] = bytes.fromhex(args.issuer)
    if args.subject:
        fields[first + 4] = bytes.fromhex(args.subject)
    tbs = tlv(0x30, b"".join(fields))
    if args.sign:
        signed = subprocess.run(["openssl", "dgst", "-sha256", "-sign", args.sign],
                                input=tbs, capture_output=True, check=True).stdout
        sig = tlv(0x03, b"\x00" + signed)
    out = base64.b64encode(tlv(0x30, tbs + alg + sig)).decode()
    sys.stdout.write("-----BEGIN CERTIFICATE-----\n")
    for i in range(0, len(out), 64):
        sys.stdout.write(out[i:i + 64] + "\n")
    sys.stdout.write("-----END CERTIFICATE-----\n")


main()
