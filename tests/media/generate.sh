#!/usr/bin/env bash
# Generates the test media into the folder given as $1.
#
# Every tests/media/*.list file holds one medium per line:
#   NAME: ARGS        ffmpeg ARGS, writing to the output path (appended at the end)
#   NAME:! COMMAND    a bash command; $OUT is the output path, $DIR the media folder,
#                     $MEDIA_TOOLS this folder (for scripts that build what no tool writes)
# Blank lines and lines starting with # are ignored. A file is made only when it is
# missing, through a temporary name, so an interrupted run never leaves half a file.
# Entries run in parallel; an entry may use another one's output only when it names it
# in its command as "$DIR/<name>" and the other entry is listed in the same file above it
# (entries of one file run in order).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
DIR=${1:?usage: generate.sh OUTPUT_DIR}
mkdir -p "$DIR"
export DIR
export MEDIA_TOOLS="$here"

make_one() {  # list-name, line
  local list=$1 line=$2 name rest target tmp
  name=${line%%:*}
  rest=${line#*:}
  name=$(echo "$name" | xargs)
  target="$DIR/$name"
  [ -s "$target" ] && return 0
  # The temporary name ends with the real one, so ffmpeg still picks the muxer by extension.
  tmp="$DIR/.tmp-$$-$name"
  rm -rf "$tmp"
  if [ "${rest:0:1}" = "!" ]; then
    OUT="$tmp" bash -euo pipefail -c "${rest:1}" </dev/null
  else
    eval "ffmpeg -hide_banner -loglevel error -nostdin -y $rest \"\$tmp\"" </dev/null
  fi
  local status=$?
  if [ $status -ne 0 ] || [ ! -e "$tmp" ]; then
    echo "generate.sh: could not make $name ($list)" >&2
    rm -rf "$tmp"
    return 1
  fi
  mv "$tmp" "$target"
}

make_list() {  # list file: its entries in order
  local list=$1 failed=0 line
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    make_one "$(basename "$list")" "$line" || failed=1
  done < "$list"
  return $failed
}

pids=()
for list in "$here"/*.list; do
  [ -e "$list" ] || continue
  make_list "$list" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
