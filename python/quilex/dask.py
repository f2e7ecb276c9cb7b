"""quilex over a Dask cluster: probe() of many sources, spread over the workers.

    >>> from dask.distributed import Client
    >>> import quilex.dask
    >>> client = Client("tcp://scheduler:8786")        # a cluster you already run
    >>> rows = quilex.dask.probe_frame(paths).compute()  # a pandas DataFrame

The paths must name files every worker can read (a shared file system or the same mount
on every machine): only the paths travel to the workers, and only the results come back.
Each worker imports quilex itself, so quilex must be installed on every worker. Refused
sources are results too (their error dict, or a row with its error and code), so one
damaged file never fails the computation; a worker lost mid-run costs only a rerun of its
partitions, which Dask does by itself.
"""

import dask
import dask.bag
import dask.dataframe
import pandas

# Paths per partition: one task probes them in turn. Large enough that a task's overhead
# (a few milliseconds on the scheduler) stays small next to its work, small enough that
# the cluster's workers share the load.
DEFAULT_PARTITION_SIZE = 100

# The columns of probe_frame(), in order, with their pandas types. Integers that may be
# missing use pandas' nullable integer type.
FRAME_COLUMNS = {
    "path": "object",
    "format": "object",
    "duration": "Int64",
    "size": "Int64",
    "streams": "Int64",
    "video_streams": "Int64",
    "audio_streams": "Int64",
    "subtitle_streams": "Int64",
    "video_codec": "object",
    "width": "Int64",
    "height": "Int64",
    "fps": "float64",
    "audio_codec": "object",
    "sample_rate": "Int64",
    "channels": "Int64",
    "error": "object",
    "code": "Int64",
}


def _probe_partition(paths, jobs, settings):
    # Runs on a worker: quilex is imported there, by the worker's own interpreter.
    import quilex

    return list(quilex.probe_many(list(paths), jobs=jobs, **settings))


def probe(paths, partition_size=DEFAULT_PARTITION_SIZE, *, jobs=1, time_limit=60, **settings):
    """A dask.bag.Bag of what quilex.probe() gives for each path, in the order of `paths`.

    Each partition of `partition_size` paths is one task, probed on a worker by
    quilex.probe_many() with `jobs` library threads (a worker runs as many tasks at once
    as it has threads). Refused sources give their error dict {'error', 'code', 'path'};
    a source that takes longer than `time_limit` seconds is given up. `settings` are
    probe()'s keyword arguments.
    """
    paths = [str(path) for path in paths]
    if partition_size < 1:
        raise ValueError("partition_size wants at least 1")
    options = dict(settings, time_limit=time_limit)
    bag = dask.bag.from_sequence(paths, partition_size=partition_size)
    return bag.map_partitions(_probe_partition, jobs, options)


def _main_stream(info, kind):
    for stream in info.get("streams") or []:
        if stream.get("type") == kind:
            return stream.get("description") or {}
    return None


def _rate(text):
    # "25/1" or "30000/1001" as a float; None when absent or not a rate.
    if isinstance(text, (int, float)) and not isinstance(text, bool):
        return float(text)
    if not isinstance(text, str) or "/" not in text:
        return None
    num, _, den = text.partition("/")
    try:
        return float(num) / float(den) if float(den) else None
    except ValueError:
        return None


def _integer(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def row(info):
    """One probe_frame() row (a dict of FRAME_COLUMNS) of a probe() or error dict."""
    out = dict.fromkeys(FRAME_COLUMNS)
    out["path"] = info.get("path")
    if "error" in info:
        out["error"] = info.get("error")
        out["code"] = info.get("code")
        return out
    streams = info.get("streams") or []
    kinds = [stream.get("type") for stream in streams]
    file_format = info.get("format") or {}
    out.update(
        format=file_format.get("format_name"),
        duration=_integer(info.get("duration")),
        size=_integer(info.get("size")),
        streams=len(streams),
        video_streams=kinds.count("video"),
        audio_streams=kinds.count("audio"),
        subtitle_streams=kinds.count("subtitle") + kinds.count("text_subtitle"),
    )
    video = _main_stream(info, "video")
    if video is not None:
        out.update(
            video_codec=video.get("codec_id"),
            width=_integer(video.get("width")),
            height=_integer(video.get("height")),
            fps=_rate(video.get("fps")),
        )
    audio = _main_stream(info, "audio")
    if audio is not None:
        out.update(
            audio_codec=audio.get("codec_id"),
            sample_rate=_integer(audio.get("sample_rate")),
            channels=_integer(audio.get("channels")),
        )
    return out


def _frame_partition(infos):
    rows = [row(info) for info in infos]
    frame = pandas.DataFrame(rows, columns=list(FRAME_COLUMNS))
    return frame.astype(FRAME_COLUMNS)


def probe_frame(paths, partition_size=DEFAULT_PARTITION_SIZE, *, jobs=1, time_limit=60, **settings):
    """A dask.dataframe.DataFrame with one row per path, in the order of `paths`.

    Columns (FRAME_COLUMNS): path, format, duration (us), size (bytes), the counts of
    streams, video_streams, audio_streams and subtitle_streams; the first video stream's
    video_codec, width, height and fps; the first audio stream's audio_codec, sample_rate
    and channels; and for a refused source its error and code (the other columns empty).
    Arguments as for probe().
    """
    bag = probe(paths, partition_size, jobs=jobs, time_limit=time_limit, **settings)
    meta = pandas.DataFrame({name: pandas.Series(dtype=kind) for name, kind in FRAME_COLUMNS.items()})
    # One frame partition per bag partition: a task makes its rows where it probed them.
    parts = [dask.delayed(_frame_partition)(part) for part in bag.to_delayed()]
    return dask.dataframe.from_delayed(parts, meta=meta)
