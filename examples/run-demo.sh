#!/usr/bin/env bash
# Runs the door in local mode, in this terminal, on the sample BBS.
#
# The scratch BBS lies in build/demo: bbs/ holds the file base with its
# area file and listings (made by tavlen-areas from bbs/AREAS.CFG), node1/ is the node directory the door starts in (with its
# TAVLEN.CFG, HELP.ASC, and afterwards DOOR.LOG and any list it built).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
door=$root/build/bin/tavlen
demo=$root/build/demo

if [ ! -x "$door" ]; then
  echo "No door at $door: run make first." >&2
  exit 1
fi
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "The demo runs the door in this terminal: start it from an interactive terminal." >&2
  exit 1
fi

rm -rf "$demo/bbs"
mkdir -p "$demo/bbs" "$demo/node1"
# The file base, its SFFAREA.DAT and listings written by tavlen-areas.
"$root/examples/sample-bbs.sh" "$demo/bbs" "$root/build/bin"
cp "$root/examples/bbs/TAVLEN.CFG" "$root/examples/bbs/HELP.ASC" "$demo/node1/"

cd "$demo/node1"
# The door finds dsz and pkzip beside itself; arj and zip come from the system.
export PATH="$root/build/bin:$PATH"
unset TASK RA QUICK PCB BBS COMSPEC
status=0
"$door" || status=$?
# The door leaves the terminal as it found it; start the shell on a clean line.
printf '\n'
echo "Tavlen ended with errorlevel $status (10 back to the BBS, 11 logged off)."
echo "Door log: $demo/node1/DOOR.LOG"
ls "$demo/node1"/1.* 2>/dev/null | sed 's/^/List left behind: /' || true
