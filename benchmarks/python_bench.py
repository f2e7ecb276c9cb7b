"""The Python package's figures, as rows of bench/results/latest.md's table:

  probe_many(jobs=8) against `quilex-probe info -j 8` over the same small files;
  iterating a large file's packets in Python against the C++ Read() loop's figure on the
  same file (read from the table quilex-ratios wrote);
  quilex.dask.probe_frame's rows per second on a LocalCluster of 2 and of 4 workers.

    python3 benchmarks/python_bench.py SMALL_FILES_DIR LARGE_FILE PROBE_BINARY TABLE
"""

import glob
import os
import re
import subprocess
import sys
import time

import quilex

ROUNDS = 5


def best(run, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def row(name, ours, reference, ratio, target):
    print(f"| {name} | {ours} | {reference} | {ratio} | {target} |", flush=True)


def probe_many_figure(paths, probe):
    def cli():
        subprocess.run([probe, "info", "-j", "8", *paths], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def python():
        for _ in quilex.probe_many(paths, jobs=8):
            pass

    python()  # the page cache and the module's first use
    ours, reference = best(python), best(cli)
    row(f"probe_many(jobs=8) vs quilex-probe info -j 8, {len(paths):,} small files",
        f"{ours * 1e3:.1f} ms", f"{reference * 1e3:.1f} ms", f"{ours / reference:.2f}x", "<= 1.2x")


def read_loop_figure(large, table):
    name = os.path.basename(large)
    cpp = None
    with open(table) as rows:
        for line in rows:
            if f"Read() loop vs av_read_frame, {name} |" in line:
                cpp = float(re.search(r"\| ([0-9.]+) ms", line).group(1)) / 1e3
    sources = []

    def loop():
        with sources.pop() as source:
            for _ in source:
                pass

    times = []
    for _ in range(ROUNDS):
        sources.append(quilex.open(large))  # opened before the clock, as the C++ side is
        start = time.perf_counter()
        loop()
        times.append(time.perf_counter() - start)
    ours = min(times)
    row(f"Python packet loop vs C++ Read() loop, {name}", f"{ours * 1e3:.1f} ms",
        f"{cpp * 1e3:.1f} ms" if cpp else "(no C++ figure)",
        f"{cpp / ours:.2f} of C++ speed" if cpp else "-", ">= 0.5")


def dask_figure(paths, workers):
    import distributed

    import quilex.dask

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=120) as client:
        client.wait_for_workers(workers, timeout=120)
        frame = quilex.dask.probe_frame(paths, partition_size=25)
        client.compute(frame).result(timeout=600)  # the workers' first import, page cache
        seconds = best(lambda: client.compute(frame).result(timeout=600), rounds=3)
    row(f"quilex.dask.probe_frame, LocalCluster of {workers} workers, {len(paths):,} small files",
        f"{len(paths) / seconds:,.0f} rows/s", "-", "-", "reported")


def main():
    small, large, probe, table = sys.argv[1:5]
    paths = sorted(glob.glob(os.path.join(small, "*")))
    probe_many_figure(paths, probe)
    read_loop_figure(large, table)
    for workers in (2, 4):
        dask_figure(paths, workers)


if __name__ == "__main__":
    main()
