#!/usr/bin/env bash
# Builds Release, makes the benchmark media, and prints one table of side-by-side figures
# (the library against FFmpeg doing the same work) to stdout and bench/results/latest.md.
# The media are made in a temporary folder and deleted afterwards.
#
#   QUILEX_BENCH_MB   size of the large files of the read-loop figures (default 200)
#   QUILEX_BENCH_DIR  build folder (default build-bench)
#   QUILEX_JOBS       parallel build jobs (default 4)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILEX_BENCH_DIR:-$top/build-bench}
jobs=${QUILEX_JOBS:-4}
big_mb=${QUILEX_BENCH_MB:-200}

"$top/scripts/install-deps.sh" --bench
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target quilex-ratios quilex-probe quilex_python >&2

media=$(mktemp -d "${TMPDIR:-/tmp}/quilex-bench.XXXXXX")
trap 'rm -rf "$media"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
picture() { echo "testsrc2=size=$1:rate=25:duration=$2"; }
tone() { echo "sine=frequency=440:sample_rate=48000:duration=$1"; }

echo "making media in $media" >&2
ff -f lavfi -i "$(picture 1920x1080 10)" -f lavfi -i "$(tone 10)" -c:v libx264 -preset veryfast \
  -b:v 8M -maxrate 8M -bufsize 16M -g 50 -c:a aac -b:a 128k "$media/h264_1080p.mp4"
ff -f lavfi -i "$(picture 1280x720 10)" -c:v libx264 -preset veryfast -b:v 1M -g 50 \
  "$media/h264_720p.mp4"
# The key-frame figures convert every packet of all-intra clips: 500 H.264 frames of
# about 41 KB, 250 HEVC frames, so that one round lasts long enough to time on a busy
# machine.
ff -f lavfi -i "$(picture 1920x1080 20)" -c:v libx264 -preset veryfast -b:v 8M -g 1 \
  "$media/h264_intra_1080p.mp4"
ff -f lavfi -i "$(picture 1920x1080 4)" -c:v libx265 -preset ultrafast -b:v 4M \
  -x265-params log-level=error "$media/hevc_1080p.mp4"
ff -f lavfi -i "$(picture 1920x1080 10)" -c:v libx265 -preset ultrafast -b:v 8M \
  -x265-params log-level=error:keyint=1 "$media/hevc_intra_1080p.mp4"

# The large files repeat the 1080p clip (about 10 MB) without re-encoding.
loops=$(( big_mb / 10 ))
for extension in mp4 mkv ts; do
  ff -stream_loop "$loops" -i "$media/h264_1080p.mp4" -c copy "$media/big.$extension"
done
# Small files of the common containers for the open figures.
for extension in mp4 mkv ts avi flv; do
  ff -i "$media/h264_720p.mp4" -f lavfi -i "$(tone 10)" -c:v copy -c:a aac -b:a 128k \
    -shortest "$media/open.$extension"
done
ff -f lavfi -i "$(tone 60)" -c:a libmp3lame -b:a 192k "$media/open.mp3"
# Raw audio measured at open (ADTS; MP3 at a variable rate without a Xing header), of about
# 10 MB, 100 MB and 1 GB: one encoded segment repeated.
ff -f lavfi -i "$(tone 600)" -c:a aac -b:a 128k -f adts "$media/segment.aac"
ff -f lavfi -i "anoisesrc=r=44100:d=300:seed=3" -c:a libmp3lame -q:a 4 -write_xing 0 \
  -id3v2_version 0 "$media/segment.mp3"
for extension in aac mp3; do
  for size in 10mb:10 100mb:100 1gb:1000; do
    copies=$(( ${size#*:} * 1000000 / $(stat -c %s "$media/segment.$extension") ))
    for _ in $(seq "$(( copies > 0 ? copies : 1 ))"); do cat "$media/segment.$extension"; done \
      > "$media/measured_${size%%:*}.$extension"
  done
done
# Thumbnails: a 300 s 1080p file with a group of pictures of 10 s (a 10 s clip repeated).
ff -f lavfi -i "$(picture 1920x1080 10)" -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M \
  -bufsize 16M -g 250 -keyint_min 250 -sc_threshold 0 "$media/gop_1080p.mp4"
ff -stream_loop 29 -i "$media/gop_1080p.mp4" -c copy "$media/thumbs_1080p.mp4"
# A 48 MB DVD program stream of one cell, video and audio.
ff -f lavfi -i "testsrc=size=352x288:rate=25:duration=48,noise=alls=60:allf=t" -f lavfi \
  -i "$(tone 48)" -target pal-dvd -s 352x288 -b:v 8000k -minrate 8000k -maxrate 8000k \
  -bufsize 1835k -b:a 64k -g 12 "$media/open.vob"

# DVD discs of one title each, of 2 and of 30 minutes (the 2-minute program stream looped),
# for the bytes a title's open reads and for the listing against lsdvd.
ff -f lavfi -i "testsrc=size=352x288:rate=25:duration=120,noise=alls=60:allf=t" -f lavfi -i "$(tone 120)" \
  -target pal-dvd -s 352x288 -b:v 4000k -b:a 128k "$media/dvd_2min.mpg"
ff -stream_loop 14 -i "$media/dvd_2min.mpg" -c copy -f dvd "$media/dvd_30min.mpg"
for length in 2min 30min; do
  printf '<dvdauthor><vmgm/><titleset><titles><audio lang="en"/><pgc><vob file="%s"/></pgc></titles></titleset></dvdauthor>' \
    "$media/dvd_$length.mpg" | VIDEO_FORMAT=PAL dvdauthor -o "$media/disc_$length" -x /dev/stdin >/dev/null 2>&1
done

# 1,000 small files for the Python batch and Dask figures: one 1 s clip under many names.
ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=1" -f lavfi -i "$(tone 1)" -c:v libx264 \
  -preset veryfast -c:a aac "$media/small.mp4"
mkdir "$media/small"
for i in $(seq -w 1 1000); do cp "$media/small.mp4" "$media/small/$i.mp4"; done

mkdir -p "$top/bench/results"
"$build/benchmarks/quilex-ratios" "$media" "$top/bench/results/latest.md"

# Whole-process figures: quilex-probe info against ffprobe describing the same file, with
# hyperfine (no shell in between, warm page cache), as rows of the same table.
for file in "$media"/open.*; do
  hyperfine -N --warmup 3 --min-runs 20 --style none --export-json "$media/process.json" \
    "$build/tools/quilex-probe info $file" \
    "ffprobe -v error -show_format -show_streams $file" >/dev/null
  python3 - "$media/process.json" "$(basename "$file")" <<'PY'
import json, sys
ours, reference = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
print(f"| quilex-probe info vs ffprobe -show_format -show_streams, whole process, {sys.argv[2]} "
      f"| {ours * 1e3:.2f} ms | {reference * 1e3:.2f} ms | {ours / reference:.2f}x | <= 0.8x |")
PY
done | tee -a "$top/bench/results/latest.md"

# Thumbnails, whole process, side by side: one 320-pixel JPEG at 10 % against
# ffmpegthumbnailer making the same, and a 4x3 contact sheet of 240-pixel tiles against
# ffmpeg's fps, scale and tile filters making one of the same layout.
thumbs="$media/thumbs_1080p.mp4"
thumbs_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$thumbs")
ratio_row() {  # label, goal: the two hyperfine results of $media/process.json as a row
  python3 - "$media/process.json" "$1" "$2" <<'PY'
import json, sys
ours, reference = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
print(f"| {sys.argv[2]} | {ours * 1e3:.2f} ms | {reference * 1e3:.2f} ms "
      f"| {ours / reference:.2f}x | {sys.argv[3]} |")
PY
}
{
  hyperfine -N --warmup 2 --min-runs 10 --style none --export-json "$media/process.json" \
    "$build/tools/quilex-probe thumbnail $thumbs --output $media/ours.jpg --force --width 320" \
    "ffmpegthumbnailer -i $thumbs -o $media/theirs.jpg -s 320 -t 10" >/dev/null
  ratio_row "quilex-probe thumbnail vs ffmpegthumbnailer, one 320 px JPEG, 300 s 1080p" "<= 1.0x"
  hyperfine -N --warmup 1 --min-runs 5 --style none --export-json "$media/process.json" \
    "$build/tools/quilex-probe thumbnail $thumbs --sheet 4x3 --output $media/ours.jpg --force" \
    "ffmpeg -v error -y -i $thumbs -vf fps=12/$thumbs_seconds,scale=240:-2,tile=4x3 -frames:v 1 $media/theirs.jpg" \
    >/dev/null
  ratio_row "quilex-probe thumbnail --sheet 4x3 vs ffmpeg -vf fps,scale,tile=4x3, 300 s 1080p" "<= 1.0x"
} | tee -a "$top/bench/results/latest.md"

# DVD: the bytes a title's open reads (the parser's own count) for a 2- and a 30-minute
# title, and `quilex-probe dvd` against lsdvd listing the same disc, whole process, with the
# start-up that loading FFmpeg costs (quilex-probe --version) subtracted from ours.
{
  for length in 2min 30min; do
    bytes=$("$build/tools/quilex-probe" info "dvd://$media/disc_$length:title=1" -v 1 2>&1 >/dev/null |
      sed -n 's/.* opened after reading \([0-9]*\) bytes.*/\1/p' | tail -1)
    size=$(stat -c %s "$media/disc_$length/VIDEO_TS/VTS_01_1.VOB")
    echo "| bytes read opening a DVD title of $length (title $size bytes) | $bytes | - | - | same order for both |"
  done
  hyperfine -N --warmup 3 --min-runs 20 --style none --export-json "$media/process.json" \
    "$build/tools/quilex-probe dvd $media/disc_30min" "lsdvd $media/disc_30min" \
    "$build/tools/quilex-probe --version" >/dev/null
  python3 - "$media/process.json" <<'PY'
import json, sys
ours, reference, startup = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
# Start-up alone varies by more than the listing costs: a difference below it reads as 0.
listing = max(ours - startup, 0.0)
print(f"| quilex-probe dvd vs lsdvd, whole process less quilex-probe --version "
      f"({startup * 1e3:.1f} ms), 30-minute title | {listing * 1e3:.2f} ms "
      f"| {reference * 1e3:.2f} ms | {listing / reference:.2f}x | <= 2.0x |")
PY
} | tee -a "$top/bench/results/latest.md"

# The Python package's figures, with Debian's interpreter (the one the module is built for).
PYTHONPATH="$build/python" /usr/bin/python3 "$top/benchmarks/python_bench.py" "$media/small" \
  "$media/big.mp4" "$build/tools/quilex-probe" "$top/bench/results/latest.md" |
  tee -a "$top/bench/results/latest.md"
