"""What the quilex tests share: the generated media, the tool to compare with, and a
watchdog that ends a hung run with every thread's stack instead of hanging the suite."""

import faulthandler
import json
import os
import subprocess
import sys

import pytest

MEDIA = os.environ.get("QUILEX_TEST_MEDIA_DIR", "")
PROBE = os.environ.get("QUILEX_PROBE_BINARY", "")
SHARED_MEDIA = os.environ.get("QUILEX_SHARED_MEDIA_DIR", "")
# Well above a run of the whole file on a loaded machine; below ctest's own timeout, so
# that a hang ends with stacks rather than a bare kill.
WATCHDOG_SECONDS = float(os.environ.get("QUILEX_PYTEST_WATCHDOG", "500"))


def pytest_configure(config):
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True, file=sys.stderr)


def medium(name):
    path = os.path.join(MEDIA, name)
    if not os.path.exists(path):
        pytest.fail(f"test medium {path} is missing (tests/media/generate.sh makes it)")
    return path


def cli(*args, check=True):
    """The tool's stdout as parsed JSON lines, and its last stderr line when it failed."""
    if not PROBE:
        pytest.fail("QUILEX_PROBE_BINARY names no quilex-probe")
    run = subprocess.run([PROBE, *args], capture_output=True, text=True, errors="replace", timeout=120)
    if check and run.returncode != 0:
        pytest.fail(f"quilex-probe {' '.join(args)} failed: {run.stderr}")
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    # One failed source ends stderr with its error object; a batch has them in stdout.
    last = run.stderr.strip().splitlines()[-1:] or [""]
    error = json.loads(last[0]) if run.returncode == 2 and last[0].startswith("{") else None
    return lines, error
