#!/usr/bin/env bash
# Runs a command of this checkout inside a minimal root of another Debian release, so that
# the library is built and tested against that release's FFmpeg, compilers and libraries.
#
#   scripts/in-release.sh RELEASE COMMAND...      RELEASE: bookworm, trixie or testing
#
#   scripts/in-release.sh trixie ./scripts/test.sh
#
# The root is made once with debootstrap from the Debian mirror this machine's apt sources
# name (or $QUILEX_DEBIAN_MIRROR) and kept under $QUILEX_ROOT_CACHE (default
# ~/.cache/quilex/roots), so that later runs start in seconds. Every run calls
# scripts/install-deps.sh inside the root first. The checkout is mounted at its own path,
# ../shared/media read-only beside it when present, with /proc, /sys, /dev and a private
# /tmp;
# the mounts live in a mount namespace of their own, so they go away with the command
# whatever happens to it. The build folder is build-RELEASE unless QUILEX_BUILD_DIR says
# otherwise. Needs root.
set -euo pipefail

usage() {
  echo "usage: $0 bookworm|trixie|testing COMMAND..." >&2
  exit 2
}
[ $# -ge 2 ] || usage
release=$1
shift
case $release in
  bookworm | trixie | testing) ;;
  *) usage ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env "$0" "$release" "$@"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUILEX_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quilex/roots}
root=$cache/$release

# The URI of the apt source that serves this machine's own release: a mirror or a snapshot
# of the archive that the other releases are taken from too.
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local f
  for f in "${files[@]}"; do
    [ -r "$f" ] || continue
    case $f in
      *.sources)
        # deb822 stanzas: the first with a Types of deb whose Suites name the release.
        awk -v want="$codename" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uris != "") {
              split(uris, u, " "); print u[1]; found = 1; exit
            }
            types = ""; suites = ""; uris = ""
          }
          /^[ \t]*$/ { flush(); next }
          /^Types:/  { sub(/^Types:[ \t]*/, "");  types = $0 }
          /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
          /^URIs:/   { sub(/^URIs:[ \t]*/, "");   uris = $0 }
          END { if (!found) flush() }' "$f"
        ;;
      *)
        awk -v want="$codename" '
          $1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) == want) { print $i; exit }
          }' "$f"
        ;;
    esac
  done | head -n 1
}

make_root() {
  local mirror=${QUILEX_DEBIAN_MIRROR:-$(host_mirror)}
  if [ -z "$mirror" ]; then
    echo "$0: no apt source of this machine names its own release; set QUILEX_DEBIAN_MIRROR" >&2
    exit 1
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  if ! command -v debootstrap >/dev/null || [ ! -r "$keyring" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      debootstrap debian-archive-keyring
  fi
  echo "Making a $release root in $root from $mirror" >&2
  local partial=$root.partial
  rm -rf "$partial"
  mkdir -p "$partial"
  # A snapshot's Release file may be past its validity date; its signature is still checked.
  mkdir -p "$partial/etc/apt/apt.conf.d"
  echo 'Acquire::Check-Valid-Until "false";' >"$partial/etc/apt/apt.conf.d/80quilex-snapshot"
  local script=()
  if [ ! -e "/usr/share/debootstrap/scripts/$release" ]; then
    script=(/usr/share/debootstrap/scripts/sid)
  fi
  # Every Release file's signature is checked against Debian's archive keys; a root is
  # never made from an unsigned or wrongly signed archive.
  debootstrap --variant=minbase --force-check-gpg --keyring="$keyring" \
    --include=ca-certificates "$release" "$partial" "$mirror" "${script[@]}"
  echo 'Acquire::Check-Valid-Until "false";' >"$partial/etc/apt/apt.conf.d/80quilex-snapshot"
  echo 'APT::Install-Recommends "false";' >"$partial/etc/apt/apt.conf.d/80quilex-no-recommends"
  mv "$partial" "$root"
}

# One run makes the root; another that starts meanwhile waits for it.
mkdir -p "$cache"
exec 9>"$cache/$release.lock"
flock 9
[ -d "$root" ] || make_root
flock -u 9
exec 9>&-

# What the command sees of this machine's environment: the project's own settings and the
# sanitizers' options, nothing else.
passed=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
  LANG=C.UTF-8 TERM="${TERM:-dumb}" QUILEX_BUILD_DIR="${QUILEX_BUILD_DIR:-$top/build-$release}")
while IFS='=' read -r name _; do
  case $name in
    QUILEX_BUILD_DIR) ;;
    QUILEX_* | ASAN_OPTIONS | UBSAN_OPTIONS | TSAN_OPTIONS | LSAN_OPTIONS) passed+=("$name=${!name}") ;;
  esac
done < <(env)

# The tests find the shared media as ../shared/media beside the checkout.
media=
[ -d "$top/../shared/media" ] && media=$(cd "$top/.." && pwd)/shared/media

export QUILEX_IN_RELEASE_ROOT=$root QUILEX_IN_RELEASE_TOP=$top QUILEX_IN_RELEASE_MEDIA=$media
exec unshare --mount --propagation private -- bash -euo pipefail -c '
  root=$QUILEX_IN_RELEASE_ROOT top=$QUILEX_IN_RELEASE_TOP media=$QUILEX_IN_RELEASE_MEDIA
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  mount -t proc proc "$root/proc"
  # x265 and others read the processor layout from /sys.
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root$top"
  mount --bind "$top" "$root$top"
  if [ -n "$media" ]; then
    mkdir -p "$root$media"
    mount --bind -o ro "$media" "$root$media"
    mount -o remount,bind,ro "$root$media"
  fi
  exec chroot "$root" /usr/bin/env -i "$@"
' in-release "${passed[@]}" /bin/bash -c 'cd "$1" && ./scripts/install-deps.sh && shift && exec "$@"' \
  in-release "$top" "$@"
