#!/usr/bin/env bash
# Runs screen.bat the way a user's batch file would run keblo, and checks the
# branches IF ERRORLEVEL took and the texts keblo wrote.
#   tests/batch/run.sh wine   path/to/keblo.exe    (Wine's cmd.exe)
#   tests/batch/run.sh dosbox path/to/keblo.com    (DOSBox's COMMAND.COM)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/shells.sh"
shell=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-batch.XXXXXX")
trap 'remove_work "$work"' EXIT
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

export WINEPREFIX=${WINEPREFIX:-$work/prefix}
run_batch "$shell" "$work" SCREEN.BAT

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
# DOS passes at most 126 characters of a command tail: from a full one
# keblo.com cannot know the word, and fails.
cut_tails=()
[[ $shell == dosbox ]] && cut_tails=(-e 's/^\(tail-of-[0-9]*-characters\): .*/\1: failed/')
sed "${cut_tails[@]}" -e 's/$/\r/' "$here/expected.txt" >"$work/results.expected"
checks=$((checks + 1))
if cmp -s "$work/results.expected" "$(found RESULTS.TXT)"; then
  echo "ok: branches taken"
else
  echo "FAILED: branches taken"; diff <(tr -d '\r' <"$work/results.expected") <(tr -d '\r' <"$(found RESULTS.TXT)") || true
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
if [[ $shell == wine ]]; then
  # Windows only: a list whose name has a letter outside the ANSI code page
  # (Ω, byte EA in code page 437, the batch file's), and words given in
  # UTF-16 whose characters code page 437 cannot hold: those match no list
  # byte, not even the `?` that best fit would make of them.
  printf 'w\r\n' >"$work/lists/Ω"
  printf '@ECHO OFF\r\nKEBLO lists\\\xea lists\\EMPTY w\r\nIF ERRORLEVEL 2 GOTO F\r\nIF ERRORLEVEL 1 GOTO R\r\n' >"$work/NAME.BAT"
  printf 'ECHO not refused>NAME.TXT\r\nGOTO E\r\n:R\r\nECHO refused>NAME.TXT\r\nGOTO E\r\n:F\r\nECHO failed>NAME.TXT\r\n:E\r\n' >>"$work/NAME.BAT"
  run_batch wine "$work" NAME.BAT
  crlf "refused" >"$work/name.expected"
  check "a list named outside the ANSI code page" "$work/name.expected" NAME.TXT
  printf '?\r\n' >"$work/lists/QMARK"
  printf 'a?b\r\n' >"$work/lists/AQB"
  unicode_status() {  # unicode_status TCAN PWDCAN WORD
    local s=0
    (cd "$work" && LC_ALL=C.UTF-8 timeout 60 wine KEBLO.EXE "$1" "$2" "$3" </dev/null >/dev/null 2>&1) || s=$?
    echo $s
  }
  for word in $'a\u4e2db' $'\u2603'; do
    checks=$((checks + 1))
    got="$(unicode_status lists/EMPTY lists/QMARK "$word") $(unicode_status lists/AQB lists/EMPTY "$word")"
    if [[ $got == "0 0" ]]; then echo "ok: a character code page 437 lacks matches no ?"
    else echo "FAILED: a character code page 437 lacks matched a ? (statuses $got)"; failures=$((failures + 1)); fi
  done
fi
echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
