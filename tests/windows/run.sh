#!/usr/bin/env bash
# Runs screen.bat under Wine's cmd.exe against KEBLO.EXE and checks the
# branches it took and the texts it captured.
#   tests/windows/run.sh path/to/keblo.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/KEBLO.EXE"
cp "$here/screen.bat" "$work/SCREEN.BAT"
cp -r "$here/lists" "$work/lists"
# Batch files want CR LF.
sed -i 's/$/\r/' "$work/SCREEN.BAT"

export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(cd "$work" && timeout 300 wine cmd /c SCREEN.BAT </dev/null >/dev/null 2>&1) || true

failures=0
check() {  # check NAME EXPECTED-FILE ACTUAL-FILE
  if cmp -s "$2" "$3"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"; diff <(od -c "$2") <(od -c "$3" 2>/dev/null) | head -20 || true
    failures=$((failures + 1))
  fi
}
crlf() { printf '%s\r\n' "$@"; }
tr -d '\r' <"$work/RESULTS.TXT" >"$work/results" 2>/dev/null || : >"$work/results"
if diff "$here/expected.txt" "$work/results"; then echo "ok: branches taken"; else echo "FAILED: branches taken"; failures=$((failures + 1)); fi
crlf "Usage: KEBLO <TCAN> <PWDCAN> <word>" "Errorlevel is 0 if the word is NOT found in TCAN," \
     "else if found it's 1." >"$work/usage.expected"
check "usage text, CR LF" "$work/usage.expected" "$work/USAGE.TXT"
check "usage text for four arguments" "$work/usage.expected" "$work/USAGE4.TXT"
crlf 'Couldn'"'"'t open the \duv\main\TCAN file!' >"$work/notcan.expected"
crlf 'Couldn'"'"'t open the \duv\main\PWDCAN file!' >"$work/nopwdcan.expected"
check "TCAN open failure" "$work/notcan.expected" "$work/NOTCAN.TXT"
check "PWDCAN open failure" "$work/nopwdcan.expected" "$work/NOPWDCAN.TXT"
check "directory as TCAN" "$work/notcan.expected" "$work/DIRTCAN.TXT"
echo "$(( 7 - failures )) passed, $failures failed"
((failures == 0))
