#!/usr/bin/env bash
# Writes what quilex-probe says of every test medium into a folder, one file per medium
# and view: the JSON description, the text summary, a digest of every packet, and the
# packets after a seek to 2 s in the first stream. Two snapshots made before and after a
# change that must not alter behaviour are compared with `diff -r BEFORE AFTER`.
#
#   scripts/snapshot-outputs.sh PROBE OUTDIR [MEDIA_FOLDER...]
#
# The media folders default to the generated test media (build/test-media) and the shared
# real-world files (../shared/media) where present.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "$1")
out=$2
shift 2
folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
  folders=("$top/build/test-media")
  [ -d "$top/../shared/media" ] && folders+=("$top/../shared/media")
fi
mkdir -p "$out"
export probe out

# Log lines without their time, thread and source line, which differ from run to run and
# from build to build, and without FFmpeg's object addresses.
steady_logs() {
  sed -e 's/^\([IWEF]\)[0-9]\{8\} [0-9:.]* *[0-9]* [A-Za-z0-9_.]*:[0-9]*\]/\1]/' \
    -e 's/ @ 0x[0-9a-f]*/ @ 0x/'
}
export -f steady_logs

describe_one() {
  local file=$1
  local name
  name=$(basename "$(dirname "$file")")__$(basename "$file")
  case $file in dvd://*) name=$(basename "${file%:title=*}")__${file##*:} ;; esac
  {
    "$probe" info "$file" 2>&1 | steady_logs | sed 's/"creation_time"[^,]*,//'
    "$probe" info --text "$file" 2>&1 | steady_logs | grep -v 'Creation time\|Encoded date'
  } > "$out/$name.info"
  {
    echo "all: $("$probe" packets "$file" 2>/dev/null | md5sum | cut -c1-32)"
    "$probe" packets "$file" --seek 0:2000000 --limit 40 2>&1 | steady_logs
  } > "$out/$name.packets" || true
}
export -f describe_one

# Every file, and the first two titles of every DVD folder among them.
{
  find "${folders[@]}" -maxdepth 1 -type f ! -name '.*' ! -name '*.md' -print0
  find "${folders[@]}" -mindepth 2 -maxdepth 2 -type d -name VIDEO_TS -print0 |
    while IFS= read -r -d '' disc; do
      printf 'dvd://%s:title=1\0dvd://%s:title=2\0' "${disc%/VIDEO_TS}" "${disc%/VIDEO_TS}"
    done
} | sort -z |
  xargs -0 -P "${QUILEX_JOBS:-8}" -I{} bash -c 'describe_one "$1"' _ {}
echo "$(find "$out" -type f | wc -l) views written into $out"
