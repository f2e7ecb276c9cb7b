"""quilex against quilex-probe on the generated media: the same objects, packets and
pictures, the same refusals, under threads too."""

import gc
import subprocess
import threading

import numpy
import pytest

import quilex
from conftest import cli, medium

# Media that show different containers, codecs, timing quirks and charsets.
DESCRIBED = [
    "probe_h264_aac.mp4",
    "probe_hevc.mp4",
    "probe_uneven.mp4",
    "probe_wrap.ts",
    "probe_adts.aac",
    "probe_subtitle.srt",
    "probe_escape_tag.mkv",
    "text_film.mkv",
]

REFUSED = ["probe_garbage.mp4", "probe_truncated.mp4", "probe_unsupported.xyz"]


@pytest.mark.parametrize("name", DESCRIBED)
def test_probe_is_what_info_prints(name):
    path = medium(name)
    (printed,), _ = cli("info", path)
    assert quilex.probe(path) == printed


@pytest.mark.parametrize(
    "settings, options",
    [
        ({"overall_duration": "longest"}, ["--overall-duration", "longest"]),
        ({"overall_duration": "unknown", "stream_duration": 3}, ["--overall-duration", "unknown", "--stream-duration", "3"]),
        ({"stream_duration": 2}, ["--stream-duration", "2"]),
        ({"max_open_bytes": 20000, "max_open_seconds": 0.5}, ["--max-open-bytes", "20000", "--max-open-seconds", "0.5"]),
    ],
)
def test_settings_are_info_options(settings, options):
    path = medium("probe_uneven.mp4")
    (printed,), _ = cli("info", path, *options)
    assert quilex.probe(path, **settings) == printed
    with quilex.open(path, **settings) as source:
        assert source.duration_us == printed["duration"]
        assert source.streams == printed["streams"]


@pytest.mark.parametrize("name", REFUSED + ["does-not-exist.mp4"])
def test_refusals_carry_the_tool_error(name):
    path = f"{quilex.__file__}.missing" if name == "does-not-exist.mp4" else medium(name)
    _, printed = cli("info", path, check=False)
    with pytest.raises(quilex.RefusedError) as raised:
        quilex.probe(path)
    assert isinstance(raised.value, OSError)
    assert (str(raised.value), raised.value.code, raised.value.path) == (
        printed["error"],
        printed["code"],
        printed["path"],
    )
    with pytest.raises(quilex.RefusedError):
        quilex.open(path)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda p: quilex.probe(p, overall_duration="sometimes"), ValueError),
        (lambda p: quilex.probe(p, stream_duration=4), ValueError),
        (lambda p: quilex.probe(p, max_open_bytes=-1), ValueError),
        (lambda p: quilex.probe(p, stream_duration="2"), TypeError),
        (lambda p: quilex.probe(p, colour="red"), TypeError),
        (lambda p: quilex.probe(None), TypeError),
        (lambda p: quilex.open(p, overall_duration="sometimes"), ValueError),
        (lambda p: quilex.probe_many([p], jobs=0), ValueError),
        (lambda p: quilex.probe_many([p], time_limit=0), ValueError),
        (lambda p: quilex.probe_many([p], stream_duration=9), ValueError),
        (lambda p: quilex.thumbnail(p, at="150%"), ValueError),
        (lambda p: quilex.thumbnail(p, width=3), ValueError),
        (lambda p: quilex.thumbnail(p, at=[1]), TypeError),
        (lambda p: quilex.dvd(p, titles=[]), ValueError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call(medium("probe_h264_aac.mp4"))


def packet_facts(packet):
    return {
        "stream": packet.stream,
        "type": packet.type,
        "pts": packet.pts_us,
        "dts": packet.dts_us,
        "duration": packet.duration_us,
        "size": len(packet.data),
        "key": packet.key,
    }


@pytest.mark.parametrize("name", ["probe_h264_aac.mp4", "probe_wrap.ts", "probe_hevc.mp4"])
def test_packets_are_what_packets_lists(name):
    path = medium(name)
    listed, _ = cli("packets", path)
    with quilex.open(path) as source:
        packets = list(source)
    assert [packet_facts(p) for p in packets] == listed
    for packet in packets:
        for seconds, us in ((packet.pts, packet.pts_us), (packet.dts, packet.dts_us)):
            assert (seconds is None) == (us is None)
            assert seconds is None or seconds == us / 1e6


def test_packet_bytes_are_the_stream(tmp_path):
    # MPEG-2 video is extracted as its packets' payloads, one after the other.
    path = medium("probe_long_mpeg2.ts")
    output = tmp_path / "video.m2v"
    cli("extract", path, "--stream", "0", "--output", str(output))
    with quilex.open(path) as source:
        payload = b"".join(bytes(p.data) for p in source if p.stream == 0)
    assert payload == output.read_bytes()


def test_memoryviews_outlive_the_source():
    source = quilex.open(medium("probe_h264_aac.mp4"))
    views = [packet.data for packet in source]
    copies = [bytes(view) for view in views]
    source.close()
    del source
    gc.collect()
    assert [bytes(view) for view in views] == copies
    assert all(view.readonly for view in views)


def test_a_closed_source_says_so():
    source = quilex.open(medium("probe_h264_aac.mp4"))
    with source:
        next(iter(source))
    assert source.closed
    source.close()
    for use in (lambda: next(source), lambda: source.duration, lambda: source.seek(0, 1.0)):
        with pytest.raises(ValueError):
            use()


@pytest.mark.parametrize("name, stream, seconds", [("probe_h264_aac.mp4", 0, 1.2), ("probe_wrap.ts", 0, 2.0), ("probe_h264_aac.mp4", 1, 0.5)])
def test_seek_reads_on_as_packets_seek(name, stream, seconds):
    path = medium(name)
    listed, _ = cli("packets", path, "--seek", f"{stream}:{round(seconds * 1e6)}", "--limit", "20")
    with quilex.open(path) as source:
        next(source)
        source.seek(stream, seconds)
        after = [packet_facts(p) for _, p in zip(range(20), source)]
    assert after == listed
    with quilex.open(path) as source, pytest.raises(ValueError):
        source.seek(len(source.streams), 0.0)


def decoded_png(path):
    # The tool's PNG as RGB bytes, decoded by ffmpeg.
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True,
        check=True,
        timeout=60,
    ).stdout


def psnr(a, b):
    error = numpy.mean((a.astype(numpy.float64) - b.astype(numpy.float64)) ** 2)
    return float("inf") if error == 0 else 10 * numpy.log10(255.0**2 / error)


@pytest.mark.parametrize(
    "name, at, width",
    [
        ("probe_h264_aac.mp4", "10%", None),
        ("probe_h264_aac.mp4", 1.5, 64),
        ("text_film.mkv", "50%", None),  # 720x480 at 16:9: shown 853 wide
        ("thumb_interlaced.mpg", "50%", 200),
    ],
)
def test_thumbnail_is_the_tools_picture(tmp_path, name, at, width):
    path = medium(name)
    output = tmp_path / "tool.png"
    options = ["--at", str(at)] + (["--width", str(width)] if width else [])
    (printed,), _ = cli("thumbnail", path, "--output", str(output), *options)
    picture = quilex.thumbnail(path, at=at, width=width)
    assert picture.dtype == numpy.uint8
    assert picture.shape == (printed["height"], printed["width"], 3)
    tool = numpy.frombuffer(decoded_png(output), dtype=numpy.uint8).reshape(picture.shape)
    assert psnr(picture, tool) > 40


def test_thumbnail_of_a_source_without_pictures():
    with pytest.raises(quilex.RefusedError):
        quilex.thumbnail(medium("probe_adts.aac"))


def test_probe_many_is_probe_in_order():
    paths = [medium(name) for name in DESCRIBED + REFUSED] * 3 + ["/no/such/file.mp4"]
    expected = []
    for path in paths:
        try:
            expected.append(quilex.probe(path))
        except quilex.RefusedError as e:
            expected.append({"error": str(e), "code": e.code, "path": e.path})
    assert list(quilex.probe_many(paths, jobs=4)) == expected
    listed, _ = cli("info", "-j", "4", *paths, check=False)
    assert listed == expected


def test_probe_many_stopped_early_lets_go():
    paths = [medium("probe_h264_aac.mp4")] * 200
    batch = quilex.probe_many(paths, jobs=2)
    assert next(batch)["path"] == paths[0]
    del batch  # the rest is skipped, without a hang


def test_threads_get_what_one_thread_gets():
    paths = [medium(name) for name in DESCRIBED + REFUSED]

    def outcome(path):
        try:
            return quilex.probe(path)
        except quilex.RefusedError as e:
            return (str(e), e.code)

    alone = [outcome(path) for path in paths]
    results = [None] * 16
    barrier = threading.Barrier(16, timeout=60)

    def run(slot):
        barrier.wait()
        results[slot] = [outcome(path) for path in paths for _ in range(3)][::3]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert results == [alone] * 16


def test_a_shared_source_takes_turns():
    path = medium("probe_long_mpeg2.ts")
    listed, _ = cli("packets", path)
    got = []
    with quilex.open(path) as source:

        def drain():
            for packet in source:
                got.append(packet_facts(packet))

        threads = [threading.Thread(target=drain) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
    assert sorted(got, key=lambda p: (p["dts"] is None, p["dts"], p["stream"])) == sorted(
        listed, key=lambda p: (p["dts"] is None, p["dts"], p["stream"])
    )


def test_dvd_is_what_dvd_prints():
    disc = medium("dvd_disc")
    (printed,), _ = cli("dvd", disc)
    assert quilex.dvd(disc) == printed
    title = printed["titles"][0]["path"]
    (info,), _ = cli("info", title)
    assert quilex.probe(title) == info
    with quilex.open(title) as source:
        assert source.streams == info["streams"]
        assert next(source).stream < len(info["streams"])
    with pytest.raises(quilex.RefusedError):
        quilex.dvd(medium("probe_h264_aac.mp4"))


def test_help_explains_the_api():
    for function in (quilex.probe, quilex.open, quilex.probe_many, quilex.thumbnail, quilex.dvd):
        assert "quilex-probe" in function.__doc__
    assert "memoryview" in quilex.Packet.__doc__
    assert "RefusedError" in quilex.probe.__doc__
