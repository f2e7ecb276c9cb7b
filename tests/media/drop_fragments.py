#!/usr/bin/env python3
"""Copies a fragmented MP4 without its first COUNT fragments (moof and mdat boxes).

What is left starts where a live or DASH stream joined late would: the movie box, then
fragments whose first sample lies COUNT fragments into the timeline. The fragments must
address their samples from their own moof box (ffmpeg's default_base_moof).

usage: drop_fragments.py INPUT OUTPUT COUNT
"""
import struct
import sys


def boxes(data):
    offset = 0
    while offset + 8 <= len(data):
        size = struct.unpack(">I", data[offset:offset + 4])[0]
        if size < 8:
            sys.exit("unsupported box size %d at %d" % (size, offset))
        yield data[offset:offset + size]
        offset += size


def main():
    source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, "rb") as f:
        data = f.read()
    kept = []
    fragments = 0
    for box in boxes(data):
        kind = box[4:8]
        if kind == b"moof":
            fragments += 1
        if kind in (b"moof", b"mdat") and fragments <= count:
            continue
        kept.append(box)
    if fragments <= count:
        sys.exit("only %d fragments" % fragments)
    with open(target, "wb") as f:
        f.write(b"".join(kept))


if __name__ == "__main__":
    main()
