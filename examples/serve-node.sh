#!/usr/bin/env bash
# One call of `make serve` (serve.sh): socat starts this with the caller's
# socket as standard input and output. The call gets the first node number
# that is free, a fresh node directory, and a DOOR32.SYS naming the socket
# as descriptor 3; the door's standard input and output are /dev/null, as a
# BBS that hands over its socket leaves them, and its standard error (the
# sysop's messages) is serve.sh's terminal.
set -eu
n=1
while ! mkdir "$SERVE_DIR/node$n" 2>/dev/null; do
  n=$((n + 1))
done
node=$SERVE_DIR/node$n
cp "$TAVLEN_EXAMPLES/bbs/HELP.ASC" "$node/"
# comm type, handle, speed, BBS, record, name, alias, security, minutes, ANSI, node
printf '%s\r\n' 2 3 38400 "Tavlen make serve" 1 "Guest Caller" Guest 50 60 1 "$n" >"$node/DOOR32.SYS"
echo "Node $n: a call from ${SOCAT_PEERADDR:-?}:${SOCAT_PEERPORT:-?}" >&2

# Nothing of the listener's goes to the door: socat leaves descriptors of
# its own open (the listening socket among them).
for fd in $(ls /proc/$$/fd); do
  case $fd in
    0|1|2|255) ;;
    *) eval "exec $fd>&-" 2>/dev/null || true ;;
  esac
done
cd "$node"
export PATH="$TAVLEN_BIN:$PATH"
unset TASK RA QUICK PCB BBS COMSPEC
exec "$TAVLEN_BIN/tavlen" ../TAVLEN.CFG 3<&0 </dev/null >/dev/null
