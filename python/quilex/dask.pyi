from typing import Any, Dict, Iterable, Optional, Union
import os

import dask.bag
import dask.dataframe

DEFAULT_PARTITION_SIZE: int
FRAME_COLUMNS: Dict[str, str]

def probe(
    paths: Iterable[Union[str, os.PathLike[str]]],
    partition_size: int = ...,
    *,
    jobs: int = 1,
    time_limit: float = 60,
    **settings: Any,
) -> dask.bag.Bag: ...
def probe_frame(
    paths: Iterable[Union[str, os.PathLike[str]]],
    partition_size: int = ...,
    *,
    jobs: int = 1,
    time_limit: float = 60,
    **settings: Any,
) -> dask.dataframe.DataFrame: ...
def row(info: Dict[str, Any]) -> Dict[str, Optional[Any]]: ...
