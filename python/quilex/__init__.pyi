# Type stubs of the quilex package (the module quilex._quilex is compiled).
import os
from typing import Any, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Union

import numpy
import numpy.typing

from quilex._errors import RefusedError as RefusedError

PathLike = Union[str, os.PathLike[str]]
OverallDuration = Literal["shortest", "longest", "unknown"]

class Packet:
    """One packet of a source; ``data`` is a zero-copy, read-only memoryview."""

    @property
    def stream(self) -> int: ...
    @property
    def type(self) -> str: ...
    @property
    def pts(self) -> Optional[float]: ...
    @property
    def dts(self) -> Optional[float]: ...
    @property
    def duration(self) -> Optional[float]: ...
    @property
    def pts_us(self) -> Optional[int]: ...
    @property
    def dts_us(self) -> Optional[int]: ...
    @property
    def duration_us(self) -> Optional[int]: ...
    @property
    def key(self) -> bool: ...
    @property
    def size(self) -> int: ...
    @property
    def data(self) -> memoryview: ...
    def __len__(self) -> int: ...
    def __buffer__(self, flags: int) -> memoryview: ...

class Source:
    """An open source: its facts, its packets (iterate over it), seek() and close()."""

    @property
    def path(self) -> str: ...
    @property
    def duration(self) -> Optional[float]: ...
    @property
    def duration_us(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def seek_stream(self) -> int: ...
    @property
    def streams(self) -> List[Dict[str, Any]]: ...
    @property
    def closed(self) -> bool: ...
    def seek(self, stream: int, seconds: float) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Source": ...
    def __exit__(self, *exc: object) -> None: ...
    def __iter__(self) -> "Source": ...
    def __next__(self) -> Packet: ...

class ProbeMany(Iterator[Dict[str, Any]]):
    """The iterator of probe_many(): one dict per path, in order."""

    def __iter__(self) -> "ProbeMany": ...
    def __next__(self) -> Dict[str, Any]: ...

def probe(
    path: PathLike,
    *,
    overall_duration: Optional[OverallDuration] = None,
    stream_duration: Optional[int] = None,
    charset: Optional[str] = None,
    max_open_bytes: Optional[int] = None,
    max_open_seconds: Optional[float] = None,
) -> Dict[str, Any]:
    """What ``quilex-probe info PATH`` prints, as a dict; RefusedError when refused."""

def open(
    path: PathLike,
    *,
    overall_duration: Optional[OverallDuration] = None,
    stream_duration: Optional[int] = None,
    charset: Optional[str] = None,
    max_open_bytes: Optional[int] = None,
    max_open_seconds: Optional[float] = None,
) -> Source:
    """Opens a source for reading its packets; use it as a context manager."""

def probe_many(
    paths: Iterable[PathLike],
    jobs: Optional[int] = None,
    time_limit: float = 60.0,
    *,
    overall_duration: Optional[OverallDuration] = None,
    stream_duration: Optional[int] = None,
    charset: Optional[str] = None,
    max_open_bytes: Optional[int] = None,
    max_open_seconds: Optional[float] = None,
) -> ProbeMany:
    """probe() of every path on the library's threads, in input order; refused ones as
    {'error', 'code', 'path'} dicts."""

def dvd(disc: PathLike, titles: Optional[Sequence[int]] = None) -> Dict[str, Any]:
    """What ``quilex-probe dvd DISC`` prints, as a dict."""

def thumbnail(
    path: PathLike, at: Union[str, float] = "10%", width: Optional[int] = None
) -> numpy.typing.NDArray[numpy.uint8]:
    """The thumbnail command's picture as an (height, width, 3) RGB uint8 array."""
