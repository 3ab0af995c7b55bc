#!/usr/bin/env python3
"""Writes seed corpora for the fuzz targets: small valid files of every
kind the readers know, made with Python's binding of liblzma."""
import lzma
import os
import struct
import sys
import zlib


def container(data, check=lzma.CHECK_CRC64, filters=None, preset=None):
    if filters is not None:
        return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, filters=filters)
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, preset=preset or 1)


def lzip_member(data):
    """One lzip member: raw LZMA1 data with its end marker (1 MiB
    dictionary, lc=3, lp=0, pb=2) between the header and the trailer."""
    body = lzma.compress(data, format=lzma.FORMAT_RAW,
                         filters=[{"id": lzma.FILTER_LZMA1, "preset": 1}])
    member = b"LZIP\x01\x14" + body
    member += struct.pack("<IQ", zlib.crc32(data), len(data))
    return member + struct.pack("<Q", len(member) + 8)


def vli(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def pad4(b):
    return b + bytes(-len(b) % 4)


def crc32(b):
    return struct.pack("<I", zlib.crc32(b))


def blocks_with_sizes(pieces):
    """A stream of one LZMA2 block per piece whose headers record both
    sizes, as the threaded encoder writes them (CRC32 check); such blocks
    take the threaded decoder's parallel path."""
    flags = b"\x00\x01"
    out = b"\xfd7zXZ\x00" + flags + crc32(flags)
    records = b""
    for piece in pieces:
        data = lzma.compress(piece, format=lzma.FORMAT_RAW,
                             filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20}])
        # One filter, both sizes; LZMA2 with a 1 MiB dictionary (byte 16).
        body = b"\xc0" + vli(len(data)) + vli(len(piece)) + b"\x21\x01\x10"
        size = -(-(len(body) + 1 + 4) // 4) * 4
        head = bytes([size // 4 - 1]) + body
        head += bytes(size - 4 - len(head))
        head += crc32(head)
        out += head + pad4(data) + crc32(piece)
        records += vli(len(head) + len(data) + 4) + vli(len(piece))
    index = pad4(b"\x00" + vli(len(pieces)) + records)
    index += crc32(index)
    out += index
    back = struct.pack("<I", len(index) // 4 - 1) + flags
    return out + crc32(back) + back + b"YZ"


def claiming_index(head, count, check=1):
    """36 bytes: twelve bytes of head, an index of twelve bytes that claims
    count records (one record follows) and a valid footer; listing must not
    ask for the memory of the claim."""
    index = (b"\x00" + vli(count) + b"\x05\x00").ljust(12, b"\x00")
    back = struct.pack("<I", len(index) // 4 - 1) + bytes([0, check])
    return head + index + crc32(back) + back + b"YZ"


def main(out):
    text = b"the quick brown fox jumps over the lazy dog\n" * 40
    binary = bytes((i * 7) % 251 for i in range(3000))
    seeds = {
        "list": {
            "crc64": container(text),
            "crc32": container(text, lzma.CHECK_CRC32),
            "none": container(text, lzma.CHECK_NONE),
            "sha256": container(text, lzma.CHECK_SHA256),
            "empty": container(b""),
            "two_streams_padded": container(b"abc") + bytes(8) + container(b"defg") + bytes(4),
            "index_claims_too_much": claiming_index(bytes(12), 12895200562500),
            "bcj": container(binary, filters=[{"id": lzma.FILTER_X86},
                                              {"id": lzma.FILTER_LZMA2, "preset": 1}]),
            "delta": container(binary, filters=[{"id": lzma.FILTER_DELTA, "dist": 4},
                                                {"id": lzma.FILTER_LZMA2, "preset": 0}]),
        },
    }
    seeds["decode"] = dict(seeds["list"])
    seeds["decode"]["alone"] = lzma.compress(text, format=lzma.FORMAT_ALONE, preset=1)
    seeds["decode"]["alone_trailing"] = seeds["decode"]["alone"] + b"xyz"
    seeds["decode"]["plain"] = text[:100]
    seeds["decode"]["lzip"] = lzip_member(text)
    seeds["decode"]["lzip_two_members"] = lzip_member(b"abc") + lzip_member(binary)


    seeds["decode"]["blocks_with_sizes"] = blocks_with_sizes([text[:700], binary[:900], text[:5]])
    seeds["hdrpeek"] = {
        "alone": seeds["decode"]["alone"][:13],
        "unknown_size": bytes([0x5d, 0, 0, 0x80, 0]) + bytes([0xff] * 8),
        "short": b"\x5d\x00\x00",
    }
    for target, files in seeds.items():
        d = os.path.join(out, target)
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "corpus")
