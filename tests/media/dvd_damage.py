#!/usr/bin/env python3
"""Damages one NAV pack of a VOB file in place.

    dvd_damage.py VOB INDEX zero       zeroes the INDEX-th NAV pack (0 = the first)
    dvd_damage.py VOB INDEX pci-length sets its PCI packet's length to 0x8001

A NAV pack is a 2048-byte sector whose pack header is followed by a system header
(00 00 01 BB) and the PCI packet (private stream 2, 00 00 01 BF) at byte 0x26.
A negative INDEX counts from the middle NAV pack (-1 is the middle one).
"""
import sys

SECTOR = 2048


def nav_sectors(data):
    for sector in range(len(data) // SECTOR):
        base = sector * SECTOR
        if data[base + 14:base + 18] == b"\0\0\1\xbb" and data[base + 0x26:base + 0x2A] == b"\0\0\1\xbf":
            yield sector


def main():
    path, index, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        navs = list(nav_sectors(data))
        sector = navs[len(navs) // 2] if index < 0 else navs[index]
        base = sector * SECTOR
        if mode == "zero":
            data[base:base + SECTOR] = bytes(SECTOR)
        elif mode == "pci-length":
            data[base + 0x2A:base + 0x2C] = b"\x80\x01"
        else:
            sys.exit("unknown mode " + mode)
        f.seek(0)
        f.write(data)
    print(sector)


if __name__ == "__main__":
    main()
