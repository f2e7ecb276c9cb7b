"""quilex.dask on a LocalCluster of two worker processes on this machine (loopback only):
every row of 300 generated files as probe_many gives it, once, in order, also when a
worker process is killed in the middle of the run."""

import os
import shutil
import signal
import time

import pandas
import pytest

import quilex
import quilex.dask
from conftest import medium

distributed = pytest.importorskip("distributed")

FILES = 300
PARTITION = 3  # 100 tasks: enough left to rerun when a worker dies
SECONDS = 120  # for any one wait on the cluster

# The files repeat a few generated media of different kinds under 300 names; some are
# refused, so error rows travel too.
KINDS = [
    "probe_h264_aac.mp4",
    "probe_hevc.mp4",
    "probe_uneven.mp4",
    "probe_wrap.ts",
    "probe_adts.aac",
    "probe_subtitle.srt",
    "text_film.mkv",
    "probe_garbage.mp4",
    "probe_truncated.mp4",
]


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    folder = tmp_path_factory.mktemp("many")
    made = []
    for i in range(FILES):
        kind = KINDS[i % len(KINDS)]
        path = folder / f"{i:03d}-{kind}"
        shutil.copyfile(medium(kind), path)
        made.append(str(path))
    return made


@pytest.fixture(scope="module")
def expected(paths):
    return list(quilex.probe_many(paths, jobs=4))


@pytest.fixture
def client():
    cluster = distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=2,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        scheduler_port=0,
        silence_logs=40,
    )
    try:
        with distributed.Client(cluster, timeout=SECONDS) as client:
            client.wait_for_workers(2, timeout=SECONDS)
            yield client
    finally:
        cluster.close(timeout=SECONDS)


def gathered(client, bag):
    futures = client.compute(bag.to_delayed())
    distributed.wait(futures, timeout=SECONDS)
    return [info for part in client.gather(futures) for info in part]


def test_cluster_rows_are_probe_many(client, paths, expected):
    assert gathered(client, quilex.dask.probe(paths, partition_size=PARTITION)) == expected
    frame = client.compute(quilex.dask.probe_frame(paths, partition_size=PARTITION)).result(timeout=SECONDS)
    assert list(frame["path"]) == paths
    rows = [quilex.dask.row(info) for info in expected]
    for column in ("format", "duration", "streams", "video_codec", "width", "error", "code"):
        assert [None if pandas.isna(value) else value for value in frame[column].tolist()] == [
            row[column] for row in rows
        ], column
    refused = frame[frame["error"].notna()]
    assert len(refused) == sum(1 for info in expected if "error" in info) > 0


def test_a_killed_worker_costs_a_rerun(client, paths, expected):
    # A worker process of ours, killed as the machine's out-of-memory killer would.
    pid = next(iter(client.run(os.getpid).values()))
    futures = client.compute(quilex.dask.probe(paths, partition_size=PARTITION).to_delayed())
    deadline = time.monotonic() + SECONDS
    while not any(future.done() for future in futures):
        assert time.monotonic() < deadline, "no partition finished"
        time.sleep(0.005)
    os.kill(pid, signal.SIGKILL)
    assert not all(future.done() for future in futures), "the run ended before the kill"

    distributed.wait(futures, timeout=SECONDS)
    assert [info for part in client.gather(futures) for info in part] == expected
