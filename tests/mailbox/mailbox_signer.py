#!/usr/bin/python3
"""Writes one computer's mailbox directory list from a JSON description and signs its four signed
attributes with a PEM key, on python3-cryptography and python3-asn1crypto alone.

usage: mailbox_signer.py SPEC.json LIST-OUT SIGNATURE-OUT

SPEC: {"computer": n, "timestamp": seconds, "epoch": seconds, "version": "1,2", "digest": "sha1"|"sha256",
       "key": "path.pem", "files": {"<id>": [[name, value], ...]},
       "references": [{"file": id, "encrypted": "<hex>"}]}
"""
import base64
import datetime
import hashlib
import json
import sys
import time

from asn1crypto import core
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


class AnyValues(core.SetOf):
    _child_spec = core.Any


class Attribute(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("values", AnyValues)]


def attribute(oid, value):
    return Attribute({"type": oid, "values": [core.Any.load(value.dump())]}).dump()


def der_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def rfc822(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(seconds))


def directory_list(spec):
    lines = [
        "MIME-Version: 1.0",
        'Content-Type: multipart/x-directory2; boundary="koCbHE"',
        "Date: " + rfc822(spec["timestamp"]),
        "Source-versions: " + spec["version"],
        "ActionSiteEpoch: " + rfc822(spec["epoch"]),
        "",
    ]
    for reference in spec["references"]:
        lines += ["", "--koCbHE", ""]
        for name, value in spec["files"][str(reference["file"])]:
            lines.append(name + ": " + value)
        if reference.get("encrypted"):
            lines.append("Encrypted-Data: " + base64.b64encode(bytes.fromhex(reference["encrypted"])).decode())
        lines.append("")
    lines += ["", "--koCbHE--"]
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def main():
    spec = json.load(open(sys.argv[1]))
    text = directory_list(spec)
    digest = hashlib.new(spec["digest"], text).digest()
    signed_at = datetime.datetime.fromtimestamp(spec["timestamp"], datetime.timezone.utc)
    site = ("mailboxsite%d" % spec["computer"]).encode()
    attributes = [
        attribute("1.2.840.113549.1.9.3", core.ObjectIdentifier("1.2.840.113549.1.7.1")),
        attribute("1.2.840.113549.1.9.5", core.UTCTime(signed_at)),
        attribute("1.2.840.113549.1.9.4", core.OctetString(digest)),
        attribute("1.3.6.1.4.1.78129.9", core.OctetString(site)),
    ]
    # DER orders the members of a SET OF by their encodings.
    content = b"".join(sorted(attributes))
    signed = b"\x31" + der_length(len(content)) + content
    key = serialization.load_pem_private_key(open(spec["key"], "rb").read(), password=None)
    algorithm = hashes.SHA1() if spec["digest"] == "sha1" else hashes.SHA256()
    signature = key.sign(signed, padding.PKCS1v15(), algorithm)
    open(sys.argv[2], "wb").write(text)
    open(sys.argv[3], "wb").write(signature)


if __name__ == "__main__":
    main()
