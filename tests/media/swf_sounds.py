"""Adds event sounds (DefineSound tags of 16-bit mono PCM) to an uncompressed SWF that
ffmpeg wrote, as authoring tools store button clicks and jingles next to the streamed
sound. ffmpeg's SWF muxer writes only the streamed sound.

usage: swf_sounds.py IN.swf OUT.swf FRAME:RATE:MILLISECONDS...

Each sound is a sine tone of RATE Hz samples (5512, 11025, 22050 or 44100) lasting
MILLISECONDS, stored just before the FRAME-th ShowFrame tag (0: before the first); the
sounds get the character ids 1, 2, ... in the order given."""
import math
import struct
import sys

TAG_SHOW_FRAME = 1
TAG_DEFINE_SOUND = 14
SOUND_RATES = {5512: 0, 11025: 1, 22050: 2, 44100: 3}
FORMAT_PCM_LITTLE_ENDIAN = 3


def split_tags(body):
    """The part of the body before the first tag (frame rectangle, rate, count) and the
    tags, each as (code, bytes)."""
    rect_bits = body[0] >> 3
    start = (5 + 4 * rect_bits + 7) // 8 + 4
    tags = []
    pos = start
    while pos < len(body):
        code_and_length = struct.unpack_from("<H", body, pos)[0]
        code, length, header = code_and_length >> 6, code_and_length & 0x3F, 2
        if length == 0x3F:
            length = struct.unpack_from("<I", body, pos + 2)[0]
            header = 6
        tags.append((code, body[pos:pos + header + length]))
        pos += header + length
    return body[:start], tags


def long_tag(code, payload):
    return struct.pack("<HI", (code << 6) | 0x3F, len(payload)) + payload


def define_sound(character, rate, milliseconds):
    count = rate * milliseconds // 1000
    tone = 220.0 * character
    samples = b"".join(
        struct.pack("<h", int(8000 * math.sin(2 * math.pi * tone * i / rate))) for i in range(count))
    # Format, rate code, 16-bit samples, mono.
    flags = (FORMAT_PCM_LITTLE_ENDIAN << 4) | (SOUND_RATES[rate] << 2) | (1 << 1)
    return long_tag(TAG_DEFINE_SOUND, struct.pack("<HBI", character, flags, count) + samples)


def main(source, target, sounds):
    data = open(source, "rb").read()
    if data[:3] != b"FWS":
        sys.exit("swf_sounds.py: %s is not an uncompressed SWF" % source)
    head, tags = split_tags(data[8:])
    frame_starts = [i for i, (code, _) in enumerate(tags) if code == TAG_SHOW_FRAME]
    inserts = {}
    for character, spec in enumerate(sounds, start=1):
        frame, rate, milliseconds = (int(part) for part in spec.split(":"))
        if frame >= len(frame_starts):
            sys.exit("swf_sounds.py: %s has only %d frames" % (source, len(frame_starts)))
        inserts.setdefault(frame_starts[frame], []).append(define_sound(character, rate, milliseconds))
    out = []
    for i, (_, tag) in enumerate(tags):
        out.extend(inserts.get(i, []))
        out.append(tag)
    body = head + b"".join(out)
    open(target, "wb").write(data[:4] + struct.pack("<I", 8 + len(body)) + body)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
