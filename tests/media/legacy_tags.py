#!/usr/bin/env python3
"""Writes tag text in legacy charsets, as programs on older systems stored it, into files
that a muxer made with placeholder text (no muxer writes these bytes itself).

usage: legacy_tags.py replace INPUT OUTPUT PLACEHOLDER HEXBYTES
           the one occurrence of the ASCII PLACEHOLDER becomes the bytes (same length)
       legacy_tags.py cset INPUT OUTPUT CODEPAGE
           a RIFF file (WAV, AVI) with a CSET chunk declaring the Windows code page
       legacy_tags.py gif OUTPUT HEXBYTES
           a GIF of one 1x1 frame whose comment extension holds the bytes
"""
import struct
import sys


def replace(source, output, placeholder, hexbytes):
    data = open(source, "rb").read()
    old, new = placeholder.encode("ascii"), bytes.fromhex(hexbytes)
    if len(old) != len(new) or data.count(old) != 1:
        sys.exit("the placeholder must occur once and be as long as the bytes")
    open(output, "wb").write(data.replace(old, new))


def cset(source, output, code_page):
    data = open(source, "rb").read()
    if data[:4] != b"RIFF":
        sys.exit("not a RIFF file")
    # Code page, country, language, dialect; right after the form type, among the header
    # chunks where RIFF readers look for it.
    chunk = b"CSET" + struct.pack("<IHHHH", 8, int(code_page), 0, 0, 0)
    body = data[8:12] + chunk + data[12:]
    open(output, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def gif(output, hexbytes):
    comment = bytes.fromhex(hexbytes)
    screen = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0)  # global table of 2
    palette = b"\x00\x00\x00\xff\xff\xff"
    extension = b"\x21\xfe" + bytes([len(comment)]) + comment + b"\x00"
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    open(output, "wb").write(screen + palette + extension + image + b"\x3b")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"replace": replace, "cset": cset, "gif": gif}[command](*args)


if __name__ == "__main__":
    main()
