#!/usr/bin/env bash
# Generates the test media into the folder given as $1.
#
# Every tests/media/*.list file holds one medium per line:
#   NAME: ARGS        ffmpeg ARGS, writing to the output path (appended at the end)
#   NAME:! COMMAND    a bash command; $OUT is the output path, $DIR the media folder,
#                     $MEDIA_TOOLS this folder (for scripts that build what no tool writes)
# Blank lines and lines starting with # are ignored. A file is made when it is missing or
# its recipe changed, through a temporary name, so an interrupted run never leaves half a
# file. The recipe is the entry's line together with the recipes of the entries it uses
# through "$DIR/<name>" and the content of the scripts it runs from "$MEDIA_TOOLS/<name>";
# its hash is kept in $DIR/.recipes/<name>.
# Entries run in parallel; an entry may use another one's output only when it names it
# in its command as "$DIR/<name>" and the other entry is listed in the same file above it
# (entries of one file run in order).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
DIR=${1:?usage: generate.sh OUTPUT_DIR}
mkdir -p "$DIR" "$DIR/.recipes"
export DIR
export MEDIA_TOOLS="$here"

declare -A recipe_hashes  # per list (each list runs in a subshell): name -> recipe hash

recipe_hash() {  # line: its hash, with those of the entries and scripts it uses
  local line=$1 used
  {
    printf '%s\n' "$line"
    for used in $(grep -o '\$DIR/[A-Za-z0-9_.-]*' <<<"$line" | sort -u); do
      printf '%s %s\n' "$used" "${recipe_hashes[${used#\$DIR/}]:-}"
    done
    for used in $(grep -o '\$MEDIA_TOOLS/[A-Za-z0-9_.-]*' <<<"$line" | sort -u); do
      cat "$here/${used#\$MEDIA_TOOLS/}" 2>/dev/null
    done
  } | sha1sum | cut -d' ' -f1
}

make_one() {  # list-name, line, recipe hash
  local list=$1 line=$2 hash=$3 name rest target tmp stamp
  name=${line%%:*}
  rest=${line#*:}
  name=$(echo "$name" | xargs)
  target="$DIR/$name"
  stamp="$DIR/.recipes/$name"
  [ -s "$target" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$hash" ] && return 0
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
  rm -rf "$target"
  mv "$tmp" "$target" && echo "$hash" > "$stamp"
}

make_list() {  # list file: its entries in order
  local list=$1 failed=0 line hash
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    hash=$(recipe_hash "$line")
    recipe_hashes[$(echo "${line%%:*}" | xargs)]=$hash
    make_one "$(basename "$list")" "$line" "$hash" || failed=1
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
