#!/usr/bin/env bash
# Runs the door in local mode, in this terminal, on the sample BBS.
#
# The scratch BBS lies in build/demo: bbs/ holds the area file and the
# listings, node1/ is the node directory the door starts in (with its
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
cp -R "$root/examples/bbs/files" "$root/examples/bbs/display" "$demo/bbs/"
"$root/examples/make-sffarea.sh" "$root/examples/bbs/areas.tab" "$demo/bbs/SFFAREA.DAT"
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
