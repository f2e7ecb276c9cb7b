#!/usr/bin/env python3
"""Writes an MPEG-TS whose program association table lists COUNT programs (spread over
as many table sections as needed, at most 256) in front of the packets of SOURCE, a
real transport stream. Every program names a PMT that never comes: a demuxer that
re-reads the table after each seek pays for all of them again.

usage: many_programs_ts.py OUTPUT COUNT SOURCE
"""
import sys

from mpegts import crc32_mpeg, ts_packet

PROGRAMS_PER_SECTION = 253  # 4 bytes each in a section of at most 1021 bytes


def ts_packets(pid, section, counter):
    """The section in 188-byte packets of `pid`, pointer field first; returns the
    packets and the next continuity counter."""
    out = b""
    payload = b"\x00" + section  # pointer field: the section starts at once
    first = True
    while payload:
        chunk, payload = payload[:184], payload[184:]
        out += ts_packet(pid, counter, chunk, first)
        counter += 1
        first = False
    return out, counter


def main():
    output, count, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    programs = list(range(1, count + 1))
    sections = [programs[i:i + PROGRAMS_PER_SECTION]
                for i in range(0, count, PROGRAMS_PER_SECTION)][:256]
    table, counter = b"", 0
    for number, programs_here in enumerate(sections):
        body = b"".join(bytes([p >> 8, p & 0xFF, 0xE0 | ((0x100 + p % 7000) >> 8),
                               (0x100 + p % 7000) & 0xFF]) for p in programs_here)
        length = 5 + len(body) + 4
        section = bytes([0x00, 0xB0 | (length >> 8), length & 0xFF, 0x00, 0x01, 0xC1,
                         number, len(sections) - 1]) + body
        section += crc32_mpeg(section).to_bytes(4, "big")
        packets, counter = ts_packets(0, section, counter)
        table += packets
    with open(source, "rb") as real, open(output, "wb") as out:
        out.write(table + real.read())


if __name__ == "__main__":
    main()
