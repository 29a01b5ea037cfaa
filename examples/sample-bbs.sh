#!/usr/bin/env bash
# Lays out the sample BBS in DEST, as a sysop's file base would be: the
# areas file, each area's directory with its files and their FILES.BBS,
# and then SFFAREA.DAT and the listings written by tavlen-areas.
#
#   sample-bbs.sh DEST [BIN]     BIN holds tavlen-areas (default build/bin)
#
# The files are made from bbs/files.tab: sparse, of the size and with the
# date the sample lists them with.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 DEST [BIN]" >&2; exit 2; }
dest=$1
bin=${2:-$root/build/bin}
if [ ! -x "$bin/tavlen-areas" ]; then
  echo "No tavlen-areas in $bin: run make first." >&2
  exit 1
fi
mkdir -p "$dest/display"
cp "$root/examples/bbs/AREAS.CFG" "$dest/"
cp -R "$root/examples/bbs/files" "$dest/"
while IFS='|' read -r dir name size date; do
  case $dir in ''|'#'*) continue ;; esac
  file=$dest/files/$dir/$name
  truncate -s "$size" "$file"
  yy=${date:6:2}
  if [ "$yy" -ge 80 ]; then century=19; else century=20; fi
  touch -d "$century$yy-${date:0:2}-${date:3:2} 12:00" "$file"
done < "$root/examples/bbs/files.tab"
"$bin/tavlen-areas" --quiet "$dest/AREAS.CFG"
