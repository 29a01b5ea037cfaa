#!/usr/bin/env bash
# make install and make uninstall.
#
#   install.sh install BUILD_DIR PREFIX      (DESTDIR taken from the environment)
#   install.sh uninstall BUILD_DIR PREFIX
#
# NOBUILD=1 installs what BUILD_DIR holds without building it first (make as
# the user, then sudo make install NOBUILD=1 leaves no file of root's in it).
#
# install checks first that every directory it would write to can be
# written, then builds what a sysop runs in BUILD_DIR, installs it once into
# a scratch directory to learn exactly which files it puts where, and then
# into DESTDIR/PREFIX. It keeps the list of those files, and of the
# directories it had to make, in PREFIX/share/tavlen/installed-files;
# uninstall removes exactly those, and then the list itself.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 install|uninstall BUILD_DIR PREFIX" >&2; exit 2; }
action=$1
build=$2
prefix=$3
root=$(cd "$(dirname "$0")/.." && pwd)

case $prefix in
  /*) ;;
  *) echo "make $action: PREFIX must be an absolute path, not \"$prefix\"" >&2; exit 1 ;;
esac
prefix=${prefix%/}
dest="${DESTDIR:-}$prefix"
list_rel=share/tavlen/installed-files
list="$dest/$list_rel"

# The directories an install writes into, below dest.
install_dirs=(bin libexec/tavlen share/tavlen share/doc/tavlen/examples share/man/man1 share/man/man5)

# The nearest directory at or above $1 that exists.
existing_ancestor() {
  local d=$1
  while [ ! -e "$d" ] && [ "$d" != / ] && [ -n "$d" ]; do d=$(dirname "$d"); done
  printf '%s' "$d"
}

check_writable() {
  local d a
  for d in "$dest" "${install_dirs[@]/#/$dest/}"; do
    a=$(existing_ancestor "$d")
    if [ ! -d "$a" ]; then
      echo "make install: $a is not a directory, so $d cannot be made: nothing was installed." >&2
      exit 1
    fi
    if [ ! -w "$a" ] || [ ! -x "$a" ]; then
      echo "make install: $a cannot be written by $(id -un): nothing was installed." >&2
      echo "Install as a user who may write there (sudo make install), or choose another PREFIX=." >&2
      exit 1
    fi
  done
}

do_install() {
  check_writable
  if [ -n "${NOBUILD:-}" ]; then
    if [ ! -f "$build/cmake_install.cmake" ] || [ ! -x "$build/bin/tavlen" ]; then
      echo "make install: NOBUILD is set but $build holds no built door: run make first." >&2
      exit 1
    fi
  else
    if [ ! -f "$build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target programs -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
  fi

  # What the install holds, relative to dest, from an install into scratch.
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
  local files=() f d
  while IFS= read -r f; do files+=("$f"); done < <(cd "$stage$prefix" && find . ! -type d | sed 's|^\./||' | sort)

  # The directories this install makes (deepest first when removed), with
  # those an earlier install made, which it may find already there.
  local made=() dirs=()
  dirs+=("$(dirname "$list_rel")")
  for f in "${files[@]}"; do dirs+=("$(dirname "$f")"); done
  for d in "${dirs[@]}"; do
    while [ "$d" != . ]; do
      [ -d "$dest/$d" ] || made+=("$d")
      d=$(dirname "$d")
    done
  done
  local top=$dest
  while [ ! -d "$top" ]; do made+=("@$top"); top=$(dirname "$top"); done

  DESTDIR="${DESTDIR:-}" cmake --install "$build" --prefix "$prefix" >/dev/null
  mkdir -p "$(dirname "$list")"
  {
    [ -f "$list" ] && cat "$list"
    for f in "${files[@]}"; do printf 'f %s\n' "$f"; done
    for d in "${made[@]}"; do printf 'd %s\n' "$d"; done
  } | sort -u > "$list.new"
  mv "$list.new" "$list"
  echo "Installed Tavlen in $dest (${#files[@]} files; make uninstall removes them)."
}

do_uninstall() {
  if [ ! -f "$list" ]; then
    echo "make uninstall: nothing of Tavlen's is installed in $dest."
    return 0
  fi
  local kind path removed=0 dirs=()
  # Every directory a listed file lies in must be writable, before any goes.
  while IFS=' ' read -r kind path; do
    if [ "$kind" = f ] && [ -e "$dest/$path" ] && [ ! -w "$(dirname "$dest/$path")" ]; then
      echo "make uninstall: $(dirname "$dest/$path") cannot be written by $(id -un): nothing was removed." >&2
      exit 1
    fi
  done < "$list"
  while IFS=' ' read -r kind path; do
    case $kind in
      f) if [ -e "$dest/$path" ] || [ -L "$dest/$path" ]; then rm -f "$dest/$path"; removed=$((removed + 1)); fi ;;
      # "@" marks a directory given whole (DESTDIR/PREFIX itself and above).
      d) case $path in @*) dirs+=("${path#@}") ;; *) dirs+=("$dest/$path") ;; esac ;;
    esac
  done < "$list"
  rm -f "$list"
  # The directories an install made, deepest first, each only when empty.
  local d
  while IFS= read -r d; do
    [ -d "$d" ] && rmdir "$d" 2>/dev/null || true
  done < <(for d in "${dirs[@]}"; do printf '%s\t%s\n' "${#d}" "$d"; done | sort -rn | cut -f2-)
  echo "Removed Tavlen from $dest ($removed files)."
}

case $action in
  install) do_install ;;
  uninstall) do_uninstall ;;
  *) echo "usage: $0 install|uninstall BUILD_DIR PREFIX" >&2; exit 2 ;;
esac
