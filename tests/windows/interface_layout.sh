#!/bin/sh
# The Direct3D 9 interfaces of our header against MinGW-w64's: the listing of
# the program built against ours ($1) and of the one built against MinGW's ($2,
# run under Wine) must be the same, slot for slot. WINE, WINESERVER and
# WINEPREFIX say which Wine and prefix.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
"$1" >"$tmp/ours" || { echo "FAIL: $1 did not run"; exit 1; }
"$WINE" "$2" >"$tmp/mingw.crlf" || { echo "FAIL: $2 did not run under Wine"; exit 1; }
"$WINESERVER" -k 2>/dev/null
"$WINESERVER" -w
tr -d '\r' <"$tmp/mingw.crlf" >"$tmp/mingw"
[ -s "$tmp/ours" ] || { echo "FAIL: no listing from $1"; exit 1; }
if ! diff -u "$tmp/mingw" "$tmp/ours"; then
  echo "FAIL: our Direct3D 9 header differs from MinGW-w64's (- theirs, + ours)"
  exit 1
fi
echo "$(wc -l <"$tmp/ours") slots, identifiers, sizes and values agree"
