#!/usr/bin/env python3
"""Peer for the benchmarks: Python's lzma module streaming a file.

    peer.py compress PRESET IN OUT
    peer.py decompress IN OUT
    peer.py test IN
    peer.py fresh PRESET SUFFIX FILE...

Same container, check and presets as velk; 1 MiB pieces. The module makes a
new coder for every object, so "fresh" is its only way to do many files.
"""
import lzma
import sys

CHUNK = 1 << 20


def preset_of(text):
    if text.endswith("e"):
        return int(text[:-1]) | lzma.PRESET_EXTREME
    return int(text)


def pump(coder, src, dst, finish):
    while True:
        piece = src.read(CHUNK)
        if not piece:
            break
        out = coder(piece)
        if dst is not None and out:
            dst.write(out)
    tail = finish()
    if dst is not None and tail:
        dst.write(tail)


def compress(preset, src_name, dst_name):
    enc = lzma.LZMACompressor(format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                              preset=preset)
    with open(src_name, "rb") as src, open(dst_name, "wb") as dst:
        pump(enc.compress, src, dst, enc.flush)


def decompress(src_name, dst_name):
    dec = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    dst = open(dst_name, "wb") if dst_name is not None else None
    with open(src_name, "rb") as src:
        pump(dec.decompress, src, dst, lambda: b"")
    if dst is not None:
        dst.close()
    if not dec.eof:
        sys.exit("peer.py: %s: unexpected end of input" % src_name)


def main(argv):
    mode, args = argv[1], argv[2:]
    if mode == "compress" and len(args) == 3:
        compress(preset_of(args[0]), args[1], args[2])
    elif mode == "decompress" and len(args) == 2:
        decompress(args[0], args[1])
    elif mode == "test" and len(args) == 1:
        decompress(args[0], None)
    elif mode == "fresh" and len(args) >= 3:
        preset, suffix = preset_of(args[0]), args[1]
        for name in args[2:]:
            compress(preset, name, name + suffix)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
