#!/bin/bash
# ENiGMA½'s `io: socket` for Tavlen: ENiGMA listens on a port of its own on
# 127.0.0.1 and waits for the door to connect ({srvPort} in the menu entry's
# args). This connects to it and starts the door with the connection as the
# caller's line, descriptor 3, carrying plain bytes (ENiGMA speaks telnet to
# the caller itself). Standard input stays on ENiGMA's pty, so that ENiGMA's
# hang-up still reaches the door; standard output goes to /dev/null.
#
#   tavlen-socket.sh PORT [the door's arguments ...]
#
# The door is the tavlen beside this script, else the one on PATH; TAVLEN
# names another.
set -u
port=${1:-}
case $port in
  '' | *[!0-9]*) echo "usage: tavlen-socket.sh PORT [the door's arguments ...]" >&2; exit 2 ;;
esac
shift
here=$(dirname "$(readlink -f "$0")")
door=${TAVLEN:-$here/tavlen}
if [ ! -x "$door" ]; then
  door=$(command -v tavlen) || { echo "tavlen-socket.sh: no tavlen beside $here nor on PATH" >&2; exit 1; }
fi
exec 3<>"/dev/tcp/127.0.0.1/$port" || { echo "tavlen-socket.sh: cannot connect to 127.0.0.1:$port" >&2; exit 1; }
exec "$door" "$@" -H 3 --no-telnet >/dev/null
