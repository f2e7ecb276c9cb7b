#!/usr/bin/env bash
# Installs the build at $1 into a scratch prefix, then builds the consumer program in this
# folder against it twice, through the CMake package and through pkg-config, and runs
# both builds on the medium $2. Last, the Debian package of the build must hold the same
# files as the installed tree and depend on this release's own libavformat. With the
# Python module built, $3 is the interpreter it was built for: the installed package must
# import and describe the medium, and its files are the second Debian package.
set -euo pipefail
build=$1
medium=$2
python=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

cmake -S "$here" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
via_cmake=$("$scratch/cmake-build/consumer" "$medium")

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++20 "$here/consumer.cpp" -o "$scratch/consumer-pc" $(pkg-config --cflags --libs quilex)
via_pkg_config=$(LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/consumer-pc" "$medium")

# Every installed header compiles on its own: one that includes a header the tree does not
# hold fails here rather than in the first outside program that includes it.
include_dir=$(pkg-config --variable=includedir quilex)
(cd "$include_dir" && find . -name '*.h' | sed 's|^\./||' | sort) >"$scratch/headers.list"
# shellcheck disable=SC2046,SC2016
if ! xargs -P "$(nproc)" -I{} sh -c 'echo "#include \"$1\"" | c++ -std=c++20 -fsyntax-only -x c++ - $2 ||
      { echo "the installed header $1 does not compile on its own" >&2; exit 255; }' _ {} \
      "$(pkg-config --cflags quilex)" <"$scratch/headers.list"; then
  exit 1
fi

echo "find_package: $via_cmake"
echo "pkg-config:   $via_pkg_config"
case "$via_cmake" in
  "2 streams, "*) ;;
  *) echo "the CMake-built consumer did not describe the medium" >&2; exit 1 ;;
esac
if [ "$via_cmake" != "$via_pkg_config" ]; then
  echo "the two builds disagree" >&2
  exit 1
fi

if [ -n "$python" ]; then
  # shellcheck disable=SC2016
  streams=$(PYTHONPATH="$scratch/prefix/lib/python3/dist-packages" "$python" -c \
    'import sys, quilex; print(len(quilex.probe(sys.argv[1])["streams"]))' "$medium")
  echo "python:       $streams streams"
  if [ "$streams" != 2 ]; then
    echo "the installed Python package did not describe the medium" >&2
    exit 1
  fi
fi

(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/quilex_*.deb)
for package in "$scratch"/deb/*.deb; do
  dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}'
done | sed 's|^\./usr/||' | sort >"$scratch/deb.list"
if [ -n "$python" ] && [ ! -e "$(ls "$scratch"/deb/python3-quilex_*.deb)" ]; then
  echo "no python3-quilex package" >&2
  exit 1
fi
(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/install.list"
if ! diff "$scratch/install.list" "$scratch/deb.list"; then
  echo "the Debian package and the installed tree hold different files" >&2
  exit 1
fi
# The run-time package of the libavformat the build linked (libavformat59 on Debian 12).
linked=$(ldd "$build/libquilex.so" | awk '$1 ~ /^libavformat\.so/ {print $3}')
runtime=$(dpkg -S "$(readlink -f "$linked")" | cut -d: -f1)
depends=$(dpkg-deb -f "$deb" Depends)
case ", $depends," in
  *", $runtime "* | *", $runtime,"*) ;;
  *) echo "the Debian package does not depend on $runtime: $depends" >&2; exit 1 ;;
esac
