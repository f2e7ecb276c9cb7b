#!/usr/bin/env bash
# Generates the test media into the folder given as $1.
#
# Every tests/media/*.list file holds one medium per line:
#   NAME: ARGS        ffmpeg ARGS, writing to the output path (appended at the end)
#   NAME:! COMMAND    a bash command; $OUT is the output path, $DIR the media folder
# Blank lines and lines starting with # are ignored. A file is made only when it is
# missing, through a temporary name, so an interrupted run never leaves half a file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
DIR=${1:?usage: generate.sh OUTPUT_DIR}
mkdir -p "$DIR"
export DIR

failed=0
for list in "$here"/*.list; do
  [ -e "$list" ] || continue
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    name=${line%%:*}
    rest=${line#*:}
    name=$(echo "$name" | xargs)
    target="$DIR/$name"
    [ -s "$target" ] && continue
    tmp="$DIR/.tmp-$$-$name"
    rm -rf "$tmp"
    if [ "${rest:0:1}" = "!" ]; then
      if ! OUT="$tmp" bash -euo pipefail -c "${rest:1}" </dev/null; then
        echo "generate.sh: could not make $name ($(basename "$list"))" >&2; failed=1; rm -rf "$tmp"; continue
      fi
    else
      # The temporary name ends with the real one, so ffmpeg still picks the muxer by extension.
      if ! eval "ffmpeg -hide_banner -loglevel error -nostdin -y $rest \"\$tmp\"" </dev/null; then
        echo "generate.sh: could not make $name ($(basename "$list"))" >&2; failed=1; rm -rf "$tmp"; continue
      fi
    fi
    mv "$tmp" "$target"
  done < "$list"
done
exit $failed
