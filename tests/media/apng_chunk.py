#!/usr/bin/env python3
"""Copies an APNG as one whose default image is no frame of the animation (its first frame
control chunk left out), with a private chunk of 16 bytes after that image whose length
word claims LENGTH bytes, more than any file holds: as a damaged or made-up file may.

usage: apng_chunk.py INPUT LENGTH OUTPUT
"""
import struct
import sys
import zlib


def chunks(data):
    """(offset, type, whole chunk) of every chunk after the signature."""
    position = 8
    while position + 8 <= len(data):
        length = struct.unpack(">I", data[position:position + 4])[0]
        end = position + 12 + length
        yield position, data[position + 4:position + 8], data[position:end]
        position = end


def main():
    source, length, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = open(source, "rb").read()
    body = b"x" * 16
    claim = struct.pack(">I", length) + b"prVt" + body
    claim += struct.pack(">I", zlib.crc32(b"prVt" + body))
    out = data[:8]
    first_control = True
    for _, kind, whole in chunks(data):
        if kind == b"fcTL" and first_control:
            first_control = False
            continue
        out += whole
        if kind == b"IDAT":
            out += claim
    if first_control:
        sys.exit("no frame control chunk")
    open(output, "wb").write(out)


if __name__ == "__main__":
    main()
