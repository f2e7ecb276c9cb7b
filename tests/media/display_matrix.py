#!/usr/bin/env python3
"""Copies a one-track MP4 with its track header (tkhd) carrying the display matrix of a
phone that recorded turned by DEGREES clockwise (90, 180 or 270): what a player turns
back to show the picture upright; or, for "mirror", the matrix of a front camera that
shows the picture mirrored left to right. Writes the matrix itself, so that it does not
depend on which ffmpeg options exist for it.

usage: display_matrix.py INPUT DEGREES|mirror OUTPUT
"""
import struct
import sys

# a, b, c, d of the matrix [a b u; c d v; x y w] (16.16 fixed point), per rotation.
MATRICES = {"90": (0, 1, -1, 0), "180": (-1, 0, 0, -1), "270": (0, -1, 1, 0),
            "mirror": (-1, 0, 0, 1)}


def main():
    source, degrees, output = sys.argv[1], sys.argv[2], sys.argv[3]
    data = bytearray(open(source, "rb").read())
    at = data.find(b"tkhd")
    if at < 4:
        sys.exit("no track header")
    version = data[at + 4]
    # type, version and flags, then the times, track id and duration of either version,
    # 8 reserved bytes, layer, group, volume and 2 reserved bytes.
    matrix_at = at + 4 + 4 + (20 if version == 0 else 32) + 16
    a, b, c, d = MATRICES[degrees]
    struct.pack_into(">9i", data, matrix_at, a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0,
                     1 << 30)
    open(output, "wb").write(data)


if __name__ == "__main__":
    main()
