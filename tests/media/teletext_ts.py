#!/usr/bin/env python3
"""Writes a small MPEG-TS with one DVB teletext subtitle stream (EN 300 472).

ffmpeg has no teletext encoder, so the stream is built here: a PAT, a PMT declaring a
private PES stream with a teletext descriptor (subtitle page 888, English), a clock
reference, and one PES every 200 ms from 1.4 s on, each carrying three EBU teletext data units that fill
exactly one transport packet.

usage: teletext_ts.py OUTPUT [SECONDS]
"""
import struct
import sys

from mpegts import crc32_mpeg, ts_packet

PMT_PID = 0x1000
TELETEXT_PID = 0x100
# Teletext timestamps count only once a clock reference has come: it travels on a PID
# of its own, in packets without payload.
PCR_PID = 0x101


def section(table_id, table_id_ext, body):
    # section_syntax_indicator 1, length covers the fields after it and the CRC.
    length = 5 + len(body) + 4
    head = struct.pack(">BHHBBB", table_id, 0xB000 | length, table_id_ext, 0xC1, 0, 0)
    data = head + body
    return data + struct.pack(">I", crc32_mpeg(data))


def pcr_packet(counter, pcr):
    # adaptation_field_control 2 (no payload, the counter does not advance), PCR flag.
    header = struct.pack(">BHB", 0x47, PCR_PID, 0x20 | (counter & 0xF))
    base = pcr & ((1 << 33) - 1)
    field = bytes([183, 0x10]) + struct.pack(">IH", base >> 1, ((base & 1) << 15) | 0x7E00)
    return header + field + b"\xff" * (184 - len(field))


def pes(pts, units):
    # The PES header is padded to 45 bytes, as teletext decoders expect.
    stuffing = b"\xff" * (0x24 - 5)
    p = pts & ((1 << 33) - 1)
    pts_bytes = bytes([
        0x21 | ((p >> 29) & 0x0E),
        (p >> 22) & 0xFF, 0x01 | ((p >> 14) & 0xFE),
        (p >> 7) & 0xFF, 0x01 | ((p << 1) & 0xFE),
    ])
    data = b"\x10" + b"".join(units)  # data_identifier: EBU data
    body = bytes([0x80, 0x80, 0x24]) + pts_bytes + stuffing + data
    return b"\x00\x00\x01\xbd" + struct.pack(">H", len(body)) + body


HAMMING_8_4 = [0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
               0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA]


def data_unit(row, text):
    # EBU teletext subtitle data unit: line, framing code, magazine 8 / row address,
    # then 40 bytes of odd-parity text.
    address = (row << 3) | 0  # magazine 8 is sent as 0
    chars = bytes(c if bin(c).count("1") % 2 else c | 0x80 for c in text.ljust(40).encode())
    field = bytes([0xC0 | 0x15, 0xE4, HAMMING_8_4[address & 0xF], HAMMING_8_4[address >> 4]])
    return bytes([0x03, 0x2C]) + field + chars[:40]


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    pat = section(0x00, 1, struct.pack(">HH", 1, 0xE000 | PMT_PID))
    descriptor = b"\x56\x05" + b"eng" + bytes([(0x02 << 3) | 0x00, 0x88])
    stream = struct.pack(">BHH", 0x06, 0xE000 | TELETEXT_PID, 0xF000 | len(descriptor))
    pmt = section(0x02, 1, struct.pack(">HH", 0xE000 | PCR_PID, 0xF000) + stream + descriptor)
    packets = []
    counter = 0
    start = 126000  # 1.4 s at 90 kHz
    for i in range(int(seconds * 5)):
        if i % 5 == 0:
            packets.append(ts_packet(0, i // 5, b"\x00" + pat, True))
            packets.append(ts_packet(PMT_PID, i // 5, b"\x00" + pmt, True))
        packets.append(pcr_packet(0, start + i * 18000 - 9000))
        units = [data_unit(row, "Subtitle %d line %d" % (i, row)) for row in (0, 22, 23)]
        payload = pes(start + i * 18000, units)
        assert len(payload) == 184, len(payload)
        packets.append(ts_packet(TELETEXT_PID, counter, payload, True))
        counter += 1
    with open(out, "wb") as f:
        f.write(b"".join(packets))


if __name__ == "__main__":
    main()
