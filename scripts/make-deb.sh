#!/usr/bin/env bash
# make deb: builds the Debian package with Debian's own tools (dpkg-buildpackage,
# debhelper's CMake build) from debian/.
#
#   make-deb.sh [OUTPUT_DIR]     (default build/deb; JOBS=n for the build)
#
# The sources (the files git tracks, as they are in the working tree, and
# those it does not track but does not ignore either) are copied into OUTPUT_DIR/tavlen-<version>, so that the build leaves nothing
# in the tree; the package's version is the CMake project's, written into
# the copy's debian/changelog, and the commit goes into the copy's .commit
# for tavlen --version. The package lands in OUTPUT_DIR.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)

missing=()
command -v dpkg-buildpackage >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v dh >/dev/null 2>&1 || missing+=(debhelper)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  echo "make deb needs these packages: ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

version=$(sed -n 's/^project(tavlen VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "make deb: no project version in CMakeLists.txt" >&2; exit 1; }
src=$out/tavlen-$version
rm -rf "$src"
mkdir -p "$src"

commit=
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
     [ -e "$f" ] && printf '%s\0' "$f"
   done | tar -c --null -T - -f -) | tar -x -C "$src" -f -
  commit=$(git -C "$root" rev-parse --short=12 HEAD)
  git -C "$root" diff --quiet HEAD -- || commit="$commit, modified"
else
  (cd "$root" && tar -c --exclude='./build*' --exclude=./obj-* -f - .) | tar -x -C "$src" -f -
fi
[ -n "$commit" ] && printf '%s\n' "$commit" > "$src/.commit"

{
  echo "tavlen ($version) unstable; urgency=medium"
  echo
  echo "  * Tavlen $version${commit:+, built from commit $commit}."
  echo
  echo " -- Tavlen developers <tavlen@example.org>  $(date -R)"
} > "$src/debian/changelog"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$jobs") > "$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "make deb: the package build failed; the whole log is $out/build.log" >&2
  exit 1
}
deb=$(ls "$out"/tavlen_"$version"_*.deb)
echo "Built $deb"
if command -v lintian >/dev/null 2>&1; then
  lintian --info "$deb" || true
fi
