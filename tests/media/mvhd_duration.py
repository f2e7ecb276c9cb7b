#!/usr/bin/env python3
"""Copies an MP4 with its movie header (mvhd) declaring another duration, given in
seconds: as muxers do that write the longest track's duration there, whatever time the
tracks start at.

usage: mvhd_duration.py INPUT SECONDS OUTPUT
"""
import struct
import sys


def main():
    source, seconds, output = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    data = bytearray(open(source, "rb").read())
    at = data.find(b"mvhd")
    if at < 4:
        sys.exit("no movie header")
    version = data[at + 4]
    if version == 0:
        timescale = struct.unpack_from(">I", data, at + 16)[0]
        struct.pack_into(">I", data, at + 20, round(seconds * timescale))
    else:
        timescale = struct.unpack_from(">I", data, at + 24)[0]
        struct.pack_into(">Q", data, at + 28, round(seconds * timescale))
    open(output, "wb").write(data)


if __name__ == "__main__":
    main()
