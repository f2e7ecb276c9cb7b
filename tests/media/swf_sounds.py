"""Adds event sounds (DefineSound tags of 16-bit mono PCM) to an uncompressed SWF that
ffmpeg wrote, as authoring tools store button clicks and jingles next to the streamed
sound. ffmpeg's SWF muxer writes only the streamed sound.

usage: swf_sounds.py IN.swf OUT.swf SOUND...

A SOUND of FRAME:RATE:MILLISECONDS is a sine tone of RATE Hz samples (5512, 11025, 22050
or 44100) lasting MILLISECONDS; one of FRAME:FILE.mp3 is the MPEG layer III frames of
FILE (no ID3 tag, no Xing header) at one of those rates. Each is stored just before the
FRAME-th ShowFrame tag (0: before the first); the sounds get the character ids 1, 2, ...
in the order given."""
import math
import struct
import sys

TAG_SHOW_FRAME = 1
TAG_DEFINE_SOUND = 14
SOUND_RATES = {5512: 0, 11025: 1, 22050: 2, 44100: 3}
FORMAT_MP3 = 2
FORMAT_PCM_LITTLE_ENDIAN = 3
# MPEG audio header fields: version 3 is MPEG-1, 2 MPEG-2, 0 MPEG-2.5.
MP3_RATES = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}
MP3_KBITS = {3: (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
             2: (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)}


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


def mp3_sound(character, path):
    data = open(path, "rb").read()
    rate, samples, pos = None, 0, 0
    while pos + 4 <= len(data):
        header = struct.unpack_from(">I", data, pos)[0]
        version = (header >> 19) & 3
        if header >> 21 != 0x7FF or (header >> 17) & 3 != 1 or version == 1:
            sys.exit("swf_sounds.py: %s holds no MPEG layer III frame at byte %d" % (path, pos))
        frame_rate = MP3_RATES[version][(header >> 10) & 3]
        kbits = MP3_KBITS[3 if version == 3 else 2][(header >> 12) & 0xF]
        per_frame = 1152 if version == 3 else 576
        pos += per_frame // 8 * kbits * 1000 // frame_rate + ((header >> 9) & 1)
        rate = rate or frame_rate
        samples += per_frame
    if rate not in SOUND_RATES:
        sys.exit("swf_sounds.py: %s is sampled at %s Hz, which SWF cannot name" % (path, rate))
    flags = (FORMAT_MP3 << 4) | (SOUND_RATES[rate] << 2) | (1 << 1)
    # No samples to skip at the start of the decoded sound.
    return long_tag(TAG_DEFINE_SOUND, struct.pack("<HBIh", character, flags, samples, 0) + data)


def sound(character, recipe):
    parts = recipe.split(":")
    if len(parts) == 2:
        return mp3_sound(character, parts[1])
    rate, milliseconds = (int(part) for part in parts[1:])
    return define_sound(character, rate, milliseconds)


def main(source, target, sounds):
    data = open(source, "rb").read()
    if data[:3] != b"FWS":
        sys.exit("swf_sounds.py: %s is not an uncompressed SWF" % source)
    head, tags = split_tags(data[8:])
    frame_starts = [i for i, (code, _) in enumerate(tags) if code == TAG_SHOW_FRAME]
    inserts = {}
    for character, recipe in enumerate(sounds, start=1):
        frame = int(recipe.split(":")[0])
        if frame >= len(frame_starts):
            sys.exit("swf_sounds.py: %s has only %d frames" % (source, len(frame_starts)))
        inserts.setdefault(frame_starts[frame], []).append(sound(character, recipe))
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
