#!/usr/bin/env python3
"""Copies a raw ADTS file with every frame header naming another AAC profile (Main or
LTP), for encoders that no longer write those profiles (FFmpeg's own encoder from 8.0 on).
The frames stay as coded: a header reader sees the profile, a decoder would not decode
them as it.

usage: adts_profile.py INPUT main|ltp OUTPUT
"""
import sys

PROFILES = {"main": 0, "ltp": 3}  # the header's profile field: object type minus one


def main():
    source, profile, output = sys.argv[1], PROFILES[sys.argv[2]], sys.argv[3]
    data = bytearray(open(source, "rb").read())
    position = 0
    while position + 7 <= len(data):
        header = data[position:position + 7]
        if header[0] != 0xFF or header[1] & 0xF0 != 0xF0:
            sys.exit(f"no ADTS frame header at byte {position}")
        if not header[1] & 0x01:
            sys.exit("frames with a CRC are not rewritten")  # the CRC covers the profile
        data[position + 2] = (header[2] & 0x3F) | (profile << 6)
        length = ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5)
        if length < 7:
            sys.exit(f"frame of {length} bytes at byte {position}")
        position += length
    if position != len(data):
        sys.exit("the file ends inside a frame")
    open(output, "wb").write(data)


if __name__ == "__main__":
    main()
