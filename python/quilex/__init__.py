"""quilex: media sources described and read by the quilex parser library.

The answers are those of the ``quilex-probe`` tool, computed in this process:

    >>> import quilex
    >>> info = quilex.probe("clip.mp4")          # what `quilex-probe info` prints
    >>> info["duration"]                          # microseconds
    >>> with quilex.open("clip.mp4") as source:   # packets, zero-copy
    ...     for packet in source:
    ...         payload = packet.data             # a memoryview
    >>> for info in quilex.probe_many(paths, jobs=8):
    ...     ...

quilex.dask runs probe() over a Dask cluster. Times in the dicts are microseconds, as
the tool prints them; a Source and its packets give seconds too.
"""

from quilex._errors import RefusedError
from quilex._quilex import Packet, ProbeMany, Source, dvd, open, probe, probe_many, thumbnail

__all__ = [
    "Packet",
    "ProbeMany",
    "RefusedError",
    "Source",
    "dvd",
    "open",
    "probe",
    "probe_many",
    "thumbnail",
]
