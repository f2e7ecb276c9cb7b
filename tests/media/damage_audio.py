#!/usr/bin/env python3
"""Copies a raw ADTS or MPEG audio file with the damage or the tags a downloaded or
tagged file may carry.

  cut      the first 60 % of the file and 37 bytes, which ends inside a frame
  junk     5000 bytes without any 0xFF, then 20000 pseudo-random bytes (fixed seed, so
           false frame headers among them), in the middle of a frame halfway through
  tags     an APE tag (header, one item whose value looks like frame headers, footer) and
           an ID3v1 tag whose text does too, after the last frame
  id3mid   an ID3v2 tag whose text looks like frame headers between two ADTS frames
           halfway through (ADTS input only)

usage: damage_audio.py MODE INPUT OUTPUT
"""
import random
import struct
import sys

# Bytes that read as an MPEG audio (FF FB 90 44) and an ADTS (FF F1 50 80) frame header.
FALSE_HEADERS = b"\xff\xfb\x90\x44 \xff\xf1\x50\x80 "


def ape_tag():
    value = FALSE_HEADERS * 20
    item = struct.pack("<II", len(value), 0) + b"Title\0" + value
    size = len(item) + 32  # items and footer

    def header(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags) + bytes(8)

    return header(0xA0000000) + item + header(0x80000000)


def id3v1_tag():
    return (b"TAG" + FALSE_HEADERS * 12)[:128].ljust(128, b"\0")


def id3v2_tag():
    text = b"\x03" + FALSE_HEADERS * 30
    frame = b"TIT2" + struct.pack(">I", len(text)) + b"\0\0" + text
    size = len(frame)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + frame


def adts_frame_boundary(data, near):
    offset = 0
    while offset + 7 <= len(data):
        if offset >= near:
            return offset
        length = ((data[offset + 3] & 3) << 11) | (data[offset + 4] << 3) | (data[offset + 5] >> 5)
        if data[offset] != 0xFF or length < 7:
            sys.exit("not an ADTS stream at byte %d" % offset)
        offset += length
    sys.exit("no frame boundary past byte %d" % near)


def main():
    mode, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(source, "rb") as f:
        data = f.read()
    if mode == "cut":
        out = data[: len(data) * 6 // 10 + 37]
    elif mode == "junk":
        middle = len(data) // 2 + 13
        noise = bytes(random.Random(5).randrange(256) for _ in range(20000))
        out = data[:middle] + b"\x55" * 5000 + noise + data[middle:]
    elif mode == "tags":
        out = data + ape_tag() + id3v1_tag()
    elif mode == "id3mid":
        boundary = adts_frame_boundary(data, len(data) // 2)
        out = data[:boundary] + id3v2_tag() + data[boundary:]
    else:
        sys.exit("unknown mode " + mode)
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
