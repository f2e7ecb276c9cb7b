"""Pieces of MPEG transport streams shared by the test-media scripts that write streams
ffmpeg cannot make."""
import struct


def crc32_mpeg(data):
    """The CRC-32 of MPEG-2 program-specific sections (polynomial 0x04C11DB7, no reflection)."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ts_packet(pid, counter, payload, start):
    """One 188-byte packet of `pid` carrying up to 184 bytes of payload, stuffed with 0xff;
    `start` marks the start of a section or PES."""
    header = struct.pack(">BHB", 0x47, (0x4000 if start else 0) | pid, 0x10 | (counter & 0xF))
    payload = payload[:184]
    return header + payload + b"\xff" * (184 - len(payload))
