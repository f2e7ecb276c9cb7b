#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan), makes their seed corpora from
# freshly generated test media and the shared samples, and runs each target for a while.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [-T SECONDS] [-m MB] [TARGET...]
#
# Targets: every fuzz/NAME_fuzzer.cpp is target NAME (default: all of them: aac hevc h264
# h264_pts parser factory dvd_path dvd_title). -t is the time per target (default 300), -j
# how many run at once (default 2), -T the time one input may take (default 10, 30 for
# parser, factory and dvd_title), -m the memory a target may use (default 2048 MB).
# Builds into build-fuzz/ (or $QUILEX_FUZZ_BUILD_DIR); the compiler is clang-16 (or
# $QUILEX_FUZZ_CXX / _CC).
# Each target keeps its growing corpus in build-fuzz/fuzz-corpus/<target>, writes its log
# to build-fuzz/fuzz-logs/<target>.log and any failing input to
# build-fuzz/fuzz-artifacts/<target>/. Exits 1 when a target found a fault or did not
# run; then the failing inputs are printed in hex with the end of the target's log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILEX_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=300
jobs=2
input_timeout=
rss_limit=2048
while getopts t:j:T:m: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    T) input_timeout=$OPTARG ;;
    m) rss_limit=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [-T SECONDS] [-m MB] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/fuzz/*_fuzzer.cpp; do
    name=$(basename "$source")
    targets+=("${name%_fuzzer.cpp}")
  done
fi

cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="${QUILEX_FUZZ_CC:-clang-16}" -DCMAKE_CXX_COMPILER="${QUILEX_FUZZ_CXX:-clang++-16}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILEX_FUZZ=ON -DQUILEX_SANITIZE=ON -DQUILEX_WERROR=ON \
  -DQUILEX_BUILD_TESTS=OFF -DQUILEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${QUILEX_JOBS:-$(nproc)}" --target fuzz_seeds "${targets[@]/#/fuzz_}"

# Seeds are made at every run and never committed: codec seeds from the streams of every
# medium (the test media and those of seed-media.list), container seeds from the media's
# first bytes.
parser_max_len=65536
"$top/tests/media/generate.sh" "$build/test-media" >/dev/null || echo "some test media could not be made" >&2
seed_media=$build/fuzz-seed-media
mkdir -p "$seed_media"
export V="-f lavfi -i testsrc=size=64x48:rate=10:duration=1" A="-f lavfi -i sine=frequency=440:duration=1"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in ''|'#'*) continue ;; esac
  name=$(echo "${line%%:*}" | xargs)
  [ -s "$seed_media/$name" ] && continue
  # The temporary name ends with the real one, so ffmpeg still picks the muxer by extension.
  if eval "ffmpeg -hide_banner -loglevel error -nostdin -y ${line#*:} \"\$seed_media/.tmp-\$name\"" </dev/null; then
    mv "$seed_media/.tmp-$name" "$seed_media/$name"
  else
    echo "fuzz/run.sh: could not make seed medium $name" >&2
    rm -f "$seed_media/.tmp-$name"
  fi
done <"$top/fuzz/seed-media.list"

files=()
for f in "$build"/test-media/* "$seed_media"/* "$top"/../shared/media/*; do
  # A program table made to cost the demuxer time at every read from the start (the
  # hostile-input tests count its passes) is no seed: under the fuzzer's instrumentation
  # every run of it would be reported as a timeout.
  case $(basename "$f") in hostile_programs*) continue ;; esac
  [ -f "$f" ] && files+=("$f")
done
seeds=$build/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$seeds/parser" "$seeds/h264_pts"
"$build/fuzz/fuzz_seeds" "$seeds" "${files[@]}"
mkdir -p "$seeds/factory"
for f in "${files[@]}"; do
  head -c "$parser_max_len" "$f" >"$seeds/parser/$(basename "$f")"
  # The factory target's layout: [name length][name][bytes], the name the file's own.
  name=$(basename "$f" | cut -c1-200)
  { printf "\\$(printf '%03o' "${#name}")"; printf '%s' "$name"; head -c "$parser_max_len" "$f"; } \
    >"$seeds/factory/$name"
done
for title in "dvd://VIDEO_TS:title=1" "dvd://disc.iso:title=2" "dvd://x"; do
  { printf "\\$(printf '%03o' "${#title}")"; printf '%s' "$title"; } >"$seeds/factory/${title//[\/:]/_}"
done
# DVD seeds: paths of every form, and damage records (see dvd_title_fuzzer.cpp): none, an
# IFO byte run, a VOB sector's worth of bytes, a cut IFO.
mkdir -p "$seeds/dvd_path" "$seeds/dvd_title"
i=0
for p in "dvd:///media/DISC:title=1" "x dvd://C:\\DISC\\Video_TS\\:title= +7x" \
  "dvd:///d/VIDEO_TS//:title=-1" "dvd://VIDEO_TS:title=101" "dvd://"; do
  printf '%s' "$p" >"$seeds/dvd_path/$((i += 1))"
done
: >"$seeds/dvd_title/pristine"
printf '\x03\x00\x00\x80\x08garbage!' >"$seeds/dvd_title/vts-ifo"
{ printf '\x04\x00\x10\x00\xff'; head -c 255 /dev/zero; } >"$seeds/dvd_title/vob-sector"
printf '\x81\x00\x01\x00' >"$seeds/dvd_title/cut-ifo"

# Stack use-after-return detection makes every thrown exception walk ASan's fake stacks,
# slowing the targets tenfold; the other checks stay on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:detect_leaks=1}
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {  # target
  local t=$1 timeout=10 max_len=20000 extra=()
  if [ "$t" = parser ] || [ "$t" = factory ]; then
    timeout=30
    max_len=$parser_max_len
    extra=(-dict="$top/fuzz/parser.dict")
  elif [ "$t" = dvd_title ]; then
    timeout=30
    max_len=4096
  fi
  [ -z "$input_timeout" ] || timeout=$input_timeout
  # A target without seeds of its own starts from an empty corpus. Findings of an earlier
  # run are in that run's log; this run reports only its own.
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-logs" "$seeds/$t"
  rm -rf "$build/fuzz-artifacts/$t" "$build/fuzz-logs/$t.status"
  mkdir -p "$build/fuzz-artifacts/$t"
  # Each target runs in an empty folder of its own: a relative path in an input names
  # nothing there.
  rm -rf "$build/fuzz-work/$t"
  mkdir -p "$build/fuzz-work/$t"
  local exit_code=0
  (cd "$build/fuzz-work/$t" && exec "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_limit" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t/" "${extra[@]}" \
    "$build/fuzz-corpus/$t" "$seeds/$t") >"$build/fuzz-logs/$t.log" 2>&1 || exit_code=$?
  echo "$exit_code" >"$build/fuzz-logs/$t.status"
}

# A failing input as hex, so that it can be rebuilt from the log alone
# (xxd -r -p, or a test's byte array).
print_finding() {  # artifact
  echo "--- $(basename "$1"), $(stat -c %s "$1") bytes:"
  od -An -v -tx1 "$1" | tr -d ' \n' | fold -w 128
  echo
}

status=0
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || true
done
for t in "${targets[@]}"; do
  log=$build/fuzz-logs/$t.log
  found=$(find "$build/fuzz-artifacts/$t" -type f | wc -l)
  exit_code=$(cat "$build/fuzz-logs/$t.status" 2>/dev/null || echo "?")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "$t: ${runs:-?} runs, $found failing input(s), exit $exit_code, log $log"
  if [ "$found" -ne 0 ] || [ "$exit_code" != 0 ]; then
    status=1
    echo "=== $t: end of its log"
    tail -n 60 "$log"
    find "$build/fuzz-artifacts/$t" -type f | sort | while read -r artifact; do
      print_finding "$artifact"
    done
  fi
done
exit $status
