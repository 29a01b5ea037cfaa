#!/usr/bin/env bash
# Installs what building, running and testing Tavlen needs, when it is
# missing: with apt-get when run as root, otherwise it names the packages.
set -eu
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
have_cmd cmake   || need+=(cmake)
have_cmd g++     || need+=(g++)
have_cmd make    || need+=(make)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_cmd tmux    || need+=(tmux)
have_cmd arj     || need+=(arj)
have_cmd zip     || need+=(zip)
have_cmd unzip   || need+=(unzip)
{ have_cmd sz && have_cmd rz; } || { have_cmd lsz && have_cmd lrz; } || need+=(lrzsz)
# tavlen-areas reads archives with libarchive (ARJ with arj) and ENiGMA's
# file base with SQLite.
have_pkg libarchive-dev  || need+=(libarchive-dev)
have_pkg libsqlite3-dev  || need+=(libsqlite3-dev)
if [ "${1:-}" = "--test" ]; then
  # The callers of the end-to-end tests: a telnet client (netkit's is no
  # longer packaged) and socat.
  have_cmd telnet  || need+=(inetutils-telnet)
  have_cmd socat   || need+=(socat)
  have_cmd clang++ || need+=(clang)
  have_pkg libclang-rt-14-dev || have_pkg libclang-rt-dev || need+=(libclang-rt-dev)
  # The package test (make deb, lintian) and the man pages' check.
  have_cmd dpkg-buildpackage || need+=(dpkg-dev)
  have_cmd dh      || need+=(debhelper)
  have_cmd lintian || need+=(lintian)
  # tavlen-areas' tests: archives made by the real archivers, an ENiGMA
  # database made by sqlite3, its man page checked by mandoc.
  have_cmd 7z      || need+=(p7zip-full)
  have_cmd sqlite3 || need+=(sqlite3)
  have_cmd mandoc  || need+=(mandoc)
fi
if [ "${1:-}" = "--serve" ]; then
  # make serve's listener, and the telnet client the README calls it with.
  have_cmd socat  || need+=(socat)
  have_cmd telnet || need+=(inetutils-telnet)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && have_cmd apt-get; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq "${need[@]}" </dev/null
else
  echo "Tavlen needs these packages: ${need[*]}" >&2
  echo "Install them with: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
