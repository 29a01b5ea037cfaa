#!/usr/bin/env bash
# Serves the sample BBS over telnet on 127.0.0.1 (port 2323, or $PORT), so
# that the door can be called as a caller would: `telnet localhost 2323`.
# socat listens; each connection is a call on a node of its own (the first
# free number from 1 up, in a fresh node directory), started by
# serve-node.sh with a DOOR32.SYS that names the connection's socket,
# inherited as descriptor 3. Ctrl-C ends the listener and every door.
#
# The scratch BBS lies in $SERVE_DIR (default build/serve): bbs/ holds the
# area file and the listings, TAVLEN.CFG the doors' settings, DOOR.LOG
# every call's events, node<N>/ each call's node directory. The door and
# its commands are taken from $TAVLEN_BIN (default build/bin).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${TAVLEN_BIN:-$root/build/bin}" && pwd)
serve=${SERVE_DIR:-$root/build/serve}
port=${PORT:-2323}

if [ ! -x "$bin/tavlen" ]; then
  echo "No door at $bin/tavlen: run make first." >&2
  exit 1
fi
if ! command -v socat >/dev/null 2>&1; then
  echo "make serve needs socat: apt-get install socat" >&2
  exit 1
fi
case $port in
  ''|*[!0-9]*) echo "PORT must be a port number, not $port" >&2; exit 1 ;;
esac

rm -rf "$serve"
mkdir -p "$serve/bbs"
serve=$(cd "$serve" && pwd)
# The file base, its SFFAREA.DAT and listings written by tavlen-areas.
"$root/examples/sample-bbs.sh" "$serve/bbs" "$bin"
# The sample's settings for a remote caller: the drop file comes with the
# call, the node from it, and every node's events go to one door log.
cat >"$serve/TAVLEN.CFG" <<CFG
SystemName The Keel & Compass BBS
SysopName Harald Berg
LogFileName ..\\DOOR.LOG
InactivityTimeout 300
MaximumDoorTime 45
Personality STANDARD
RuntimeDir $serve/run
STRIPHEADER 1
BBSSFFAREA ..\\bbs\\SFFAREA.DAT
BBSDISPLAY ..\\bbs\\display\\
CFG

export SERVE_DIR=$serve TAVLEN_BIN=$bin TAVLEN_EXAMPLES=$root/examples
echo "Serving the sample BBS by telnet on 127.0.0.1 port $port: telnet localhost $port"
echo "Each call is a node of its own in $serve; Ctrl-C ends it."
exec socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork EXEC:"$root/examples/serve-node.sh",nofork
