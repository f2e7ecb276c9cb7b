#!/usr/bin/env python3
"""Writes a Composer 669 module: one pattern of 64 rows in which one 8-bit sample sounds
for its first row, at tempo 6 (about 7.7 s). No common tool writes this format, and
libavformat reads it only through its module-music demuxer.

usage: module_669.py OUTPUT
"""
import math
import struct
import sys

CHANNELS = 8
ROWS = 64
SAMPLE_LENGTH = 4000


def header():
    orders = bytes([0]) + bytes([0xFF] * 127)  # one pattern, then the end of the song
    tempos = bytes([6]) + bytes(127)
    breaks = bytes([ROWS - 1]) + bytes(127)
    message = b"quilex test module".ljust(108, b" ")
    return b"if" + message + bytes([1, 1, 0]) + orders + tempos + breaks


def sample_header():
    # File name, length, loop start, loop end past the length (no loop).
    return b"sine.smp".ljust(13, b"\0") + struct.pack("<III", SAMPLE_LENGTH, 0, 0xFFFFF)


def pattern():
    empty = bytes([0xFF, 0x00, 0xFF])  # no note, no volume change, no effect
    rows = []
    for row in range(ROWS):
        for channel in range(CHANNELS):
            if row == 0 and channel == 0:
                # Note 36 of sample 0 at full volume (15), no effect.
                rows.append(bytes([36 << 2, 0x0F, 0xFF]))
            else:
                rows.append(empty)
    return b"".join(rows)


def sample_data():
    # Unsigned 8-bit PCM.
    return bytes(128 + round(100 * math.sin(2 * math.pi * i / 32)) for i in range(SAMPLE_LENGTH))


def main():
    data = header() + sample_header() + pattern() + sample_data()
    open(sys.argv[1], "wb").write(data)


if __name__ == "__main__":
    main()
