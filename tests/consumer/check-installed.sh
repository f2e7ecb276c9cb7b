#!/usr/bin/env bash
# Installs the build at $1 into a scratch prefix, then builds the consumer program in this
# folder (the README's example) against it twice, through the CMake package and through
# pkg-config, and runs both builds, without LD_LIBRARY_PATH, on the medium $2 and on a text
# file, which the library refuses. Last, the Debian packages of the build (the libraries,
# the -dev package, the tool) must together hold the same files as the installed tree, the
# libraries' package depend on this release's own libavformat and on no -dev package. With
# the Python module built, $3 is the interpreter it was built for: the installed package
# must import and describe the medium, and its files are a fourth Debian package.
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
# quilex.pc gives a prefix outside the linker's folders a run path: no LD_LIBRARY_PATH.
via_pkg_config=$(env -u LD_LIBRARY_PATH "$scratch/consumer-pc" "$medium")

# A file the library refuses: the example says why and exits with 2, it does not abort.
echo "not media" >"$scratch/notes.txt"
status=0
refusal=$("$scratch/consumer-pc" "$scratch/notes.txt" 2>&1) || status=$?
case "$status:$refusal" in
  "2:refused: "*"(code 37)"*) ;;
  *) echo "the example does not handle a refused file (status $status): $refusal" >&2; exit 1 ;;
esac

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
  # No byte code is written into the installed tree, which the packages are compared with.
  streams=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$scratch/prefix/lib/python3/dist-packages" "$python" -c \
    'import sys, quilex; print(len(quilex.probe(sys.argv[1])["streams"]))' "$medium")
  echo "python:       $streams streams"
  if [ "$streams" != 2 ]; then
    echo "the installed Python package did not describe the medium" >&2
    exit 1
  fi
fi

(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
package() {  # the .deb of one package name
  ls "$scratch"/deb/"$1"_*.deb
}
runtime_deb=$(package libquilex0)
dev_deb=$(package libquilex-dev)
tool_deb=$(package quilex-probe)
debs=("$runtime_deb" "$dev_deb" "$tool_deb")
if [ -n "$python" ]; then
  debs+=("$(package python3-quilex)")
fi
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||'
done | sort >"$scratch/deb.list"
(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/install.list"
if ! diff "$scratch/install.list" "$scratch/deb.list"; then
  echo "the Debian packages and the installed tree hold different files" >&2
  exit 1
fi
holds() {  # deb, pattern: the package holds a file matching the pattern
  [ "$(dpkg-deb -c "$1" | awk '{print $6}' | grep -c -- "$2")" -gt 0 ]
}
holds "$runtime_deb" 'libquilex\.so\.0$' || { echo "libquilex0 lacks the library" >&2; exit 1; }
holds "$dev_deb" 'include/quilex/Host/' || { echo "libquilex-dev lacks the headers" >&2; exit 1; }
holds "$dev_deb" 'pkgconfig/quilex\.pc$' || { echo "libquilex-dev lacks quilex.pc" >&2; exit 1; }
holds "$tool_deb" 'bin/quilex-probe$' || { echo "quilex-probe lacks the tool" >&2; exit 1; }
# The run-time package of the libavformat the build linked (libavformat59 on Debian 12).
linked=$(ldd "$build/libquilex.so" | awk '$1 ~ /^libavformat\.so/ {print $3}')
runtime=$(dpkg -S "$(readlink -f "$linked")" | cut -d: -f1)
depends=$(dpkg-deb -f "$runtime_deb" Depends)
case ", $depends," in
  *", $runtime "* | *", $runtime,"*) ;;
  *) echo "libquilex0 does not depend on $runtime: $depends" >&2; exit 1 ;;
esac
case "$depends" in
  *-dev*) echo "libquilex0 depends on a -dev package: $depends" >&2; exit 1 ;;
esac
case "$(dpkg-deb -f "$dev_deb" Depends)" in
  "libquilex0 (= "*) ;;
  *) echo "libquilex-dev does not depend on its libraries" >&2; exit 1 ;;
esac
# Installed under /usr, quilex.pc needs no run path.
dpkg-deb --fsys-tarfile "$dev_deb" | tar -xO --wildcards '*/quilex.pc' >"$scratch/system.pc"
if [ "$(grep -c rpath "$scratch/system.pc")" -ne 0 ]; then
  echo "the packaged quilex.pc sets a run path" >&2
  exit 1
fi
