#!/usr/bin/env bash
# Runs screen.bat the way a user's batch file would run keblo, and checks the
# branches IF ERRORLEVEL took and the texts keblo wrote.
#   tests/batch/run.sh wine   path/to/keblo.exe    (Wine's cmd.exe)
#   tests/batch/run.sh dosbox path/to/keblo.com    (DOSBox's COMMAND.COM)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shell=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
case $shell in
  wine) cp "$program" "$work/KEBLO.EXE" ;;
  dosbox) cp "$program" "$work/KEBLO.COM" ;;
  *) echo "usage: $0 wine|dosbox PROGRAM" >&2; exit 2 ;;
esac
cp -r "$here/lists" "$work/lists"
sed 's/$/\r/' "$here/screen.bat" >"$work/SCREEN.BAT"  # batch files want CR LF
# Larger than any read buffer, with the match on the last line.
for ((i = 0; i < 6000; ++i)); do printf 'filler%05d\r\n' "$i"; done >"$work/lists/BIG"
printf 'needle\r\n' >>"$work/lists/BIG"

if [[ $shell == wine ]]; then
  export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  (cd "$work" && timeout 300 wine cmd /c SCREEN.BAT </dev/null >/dev/null 2>&1) || true
else
  mkdir -p "$work/home"
  cat >"$work/dosbox.conf" <<'CONF'
[sdl]
fullscreen=false
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
CONF
  (cd "$work" && HOME=$work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 300 dosbox -conf dosbox.conf -c "mount c $work" -c "c:" -c "call SCREEN.BAT" -c exit \
    </dev/null >/dev/null 2>&1) || true
fi

failures=0 checks=0
found() {  # the file DOS or Windows wrote, whatever case its name came out in
  find "$work" -maxdepth 1 -iname "$1" | head -1
}
check() {  # check NAME EXPECTED-FILE ACTUAL-NAME
  checks=$((checks + 1))
  local actual
  actual=$(found "$3")
  if [[ -n $actual ]] && cmp -s "$2" "$actual"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    [[ -n $actual ]] && diff <(od -c "$2") <(od -c "$actual") | head -10
    failures=$((failures + 1))
  fi
}
crlf() { printf '%s\r\n' "$@"; }
sed 's/$/\r/' "$here/expected.txt" >"$work/results.expected"
checks=$((checks + 1))
if cmp -s "$work/results.expected" "$(found RESULTS.TXT)"; then
  echo "ok: branches taken"
else
  echo "FAILED: branches taken"; diff "$here/expected.txt" <(tr -d '\r' <"$(found RESULTS.TXT)") || true
  failures=$((failures + 1))
fi
crlf "Usage: KEBLO <TCAN> <PWDCAN> <word>" "Errorlevel is 0 if the word is NOT found in TCAN," \
     "else if found it's 1." >"$work/usage.expected"
check "usage text, CR LF" "$work/usage.expected" USAGE.TXT
check "usage text for four arguments" "$work/usage.expected" USAGE4.TXT
crlf 'Couldn'"'"'t open the \duv\main\TCAN file!' >"$work/notcan.expected"
crlf 'Couldn'"'"'t open the \duv\main\PWDCAN file!' >"$work/nopwdcan.expected"
check "TCAN open failure" "$work/notcan.expected" NOTCAN.TXT
check "PWDCAN open failure" "$work/nopwdcan.expected" NOPWDCAN.TXT
check "directory as TCAN" "$work/notcan.expected" DIRTCAN.TXT
echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
