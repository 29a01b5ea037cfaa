#!/usr/bin/env bash
# Writes SFFAREA.DAT from an area table (see bbs/areas.tab): one 256-byte
# record per area, numbers little-endian, texts with a length byte.
#
#   make-sffarea.sh TABLE OUTPUT
#
# Record layout: 0 access level (2), 2 title (1+40), 43 directory (1+60),
# 104 unused (62), 166 exact level only (1), 167 listing in the display
# directory (1), 168 unused (2), 170 five extra levels (5 x 2), 180 unused (76).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 TABLE OUTPUT" >&2; exit 2; }
table=$1
out=$2

byte() { printf "\\$(printf '%03o' $(( $1 & 255 )))"; }
word() { byte "$1"; byte $(( $1 >> 8 )); }
zeros() { [ "$1" -gt 0 ] && head -c "$1" /dev/zero || true; }
# A length-prefixed text in a field of the given width (length byte included).
text() {
  local width=$1 value=$2
  local room=$(( width - 1 ))
  value=${value:0:$room}
  byte ${#value}
  printf '%s' "$value"
  zeros $(( room - ${#value} ))
}

: > "$out"
while IFS='|' read -r level exact in_display extras title directory; do
  case $level in ''|'#'*) continue ;; esac
  {
    word "$level"
    text 41 "$title"
    text 61 "$directory"
    zeros 62
    byte "$exact"
    byte "$in_display"
    zeros 2
    IFS=',' read -r e1 e2 e3 e4 e5 <<<"$extras"
    for e in "$e1" "$e2" "$e3" "$e4" "$e5"; do word "${e:-0}"; done
    zeros 76
  } >> "$out"
done < "$table"
