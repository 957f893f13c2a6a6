#!/usr/bin/env bash
# Runs the packages' CHECK.BAT as their README tells users to, and checks
# what it says for each status.
#   tests/batch/check.sh wine   path/to/CHECK.BAT path/to/keblo.exe
#   tests/batch/check.sh dosbox path/to/CHECK.BAT path/to/keblo.com
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/shells.sh"
shell=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-check.XXXXXX")
trap 'remove_work "$work"' EXIT
mkdir "$work/EXAMPLES"
cp "$here/../../examples/TCAN" "$here/../../examples/PWDCAN" "$work/EXAMPLES/"
cp "$2" "$work/CHECK.BAT"
case $shell in
  wine) cp "$3" "$work/KEBLO.EXE"; run=CMD ;;
  dosbox) cp "$3" "$work/KEBLO.COM"; run=COMMAND ;;
  *) echo "usage: $0 wine|dosbox CHECK.BAT PROGRAM" >&2; exit 2 ;;
esac
# Each run in a shell of its own, whose output goes to a file.
{
  echo '@ECHO OFF'
  echo "$run /C CHECK.BAT Sunshine42 > OUT0.TXT"
  echo "$run /C CHECK.BAT Password > OUT1.TXT"
  echo 'REN EXAMPLES\TCAN TCAN.OFF'
  echo "$run /C CHECK.BAT Sunshine42 > OUT2.TXT"
  echo 'REN EXAMPLES\TCAN.OFF TCAN'
  echo "$run /C CHECK.BAT > OUTU.TXT"
} | sed 's/$/\r/' >"$work/DRIVE.BAT"
run_batch "$shell" "$work" DRIVE.BAT

failures=0
expect() {  # expect FILE LINE...
  local file actual
  file=$(find "$work" -maxdepth 1 -iname "$1" | head -1)
  actual=$([[ -n $file ]] && cat "$file")
  if [[ $actual == "$(printf '%s\r\n' "${@:2}")" ]]; then
    echo "ok: CHECK.BAT, $1"
  else
    echo "FAILED: CHECK.BAT, $1: $(printf '%q' "$actual")"
    failures=$((failures + 1))
  fi
}
expect OUT0.TXT "Sunshine42: not refused (status 0)"
expect OUT1.TXT "Password: refused (status 1)"
expect OUT2.TXT "Couldn't open the \\duv\\main\\TCAN file!" "Sunshine42: screening failed (status 2)"
expect OUTU.TXT "Usage: CHECK word"
((failures == 0))
