#!/usr/bin/env python3
"""Copies a file whose header declares its length, declaring a third of it: a header
written for less than the file holds.

    short_header.py KIND IN OUT

KIND is the field rewritten:
  flac  the STREAMINFO total-samples count (36 bits)
  flv   the onMetaData duration (an AMF number of seconds)
  asf   the File Properties play duration (100 ns units, preroll included)
  au    the data size of the Sun AU header
"""
import struct
import sys

ASF_FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")


def flac(data):
    # fLaC, then the STREAMINFO block header (4 bytes); total samples are the low 36 bits
    # of the 64 bits at offset 10 of the block (sample rate, channels, bits per sample
    # above them).
    at = 4 + 4 + 10
    (packed,) = struct.unpack(">Q", data[at:at + 8])
    total = packed & ((1 << 36) - 1)
    packed = (packed & ~((1 << 36) - 1)) | (total // 3)
    data[at:at + 8] = struct.pack(">Q", packed)


def flv(data):
    at = data.index(b"\x00\x08duration\x00") + 11
    (seconds,) = struct.unpack(">d", data[at:at + 8])
    data[at:at + 8] = struct.pack(">d", seconds / 3)


def asf(data):
    # Object GUID and size (24 bytes), file id (16), file size, creation date and data
    # packet count (8 each), then the play duration.
    at = data.index(ASF_FILE_PROPERTIES) + 24 + 16 + 24
    (play,) = struct.unpack("<Q", data[at:at + 8])
    (preroll_ms,) = struct.unpack("<Q", data[at + 16:at + 24])
    preroll = preroll_ms * 10000
    data[at:at + 8] = struct.pack("<Q", preroll + (play - preroll) // 3)


def au(data):
    (size,) = struct.unpack(">I", data[8:12])
    data[8:12] = struct.pack(">I", size // 3 // 4 * 4)


def main():
    kind, source, target = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    {"flac": flac, "flv": flv, "asf": asf, "au": au}[kind](data)
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
