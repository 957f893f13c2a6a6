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
  # A word with blanks, quoted, and one that is two words; and the status
  # each leaves.
  echo "$run /C CHECK.BAT \"two words\" > OUTQ.TXT"
  echo "$run /C CHECK.BAT two words > OUTW.TXT"
  # The status as a caller sees it: cmd's from CMD /C (Wine's CALL gives 1
  # for any EXIT /B), DOS's after CALL (COMMAND /C gives none). COMMAND.COM
  # opens a line's files before it tests the IF: a file each.
  if [[ $shell == wine ]]; then call="CMD /C CHECK.BAT"; else call="CALL CHECK.BAT"; fi
  echo "$call \"two words\""
  echo 'IF ERRORLEVEL 1 ECHO 1 or more > STATQ1.TXT'
  echo 'IF NOT ERRORLEVEL 1 ECHO 0 > STATQ0.TXT'
  echo "$call two words"
  echo 'IF ERRORLEVEL 2 ECHO 2 or more > STATW.TXT'
  # cmd takes none of the word's characters for its own.
  if [[ $shell == wine ]]; then echo "$run /C CHECK.BAT \"a&b|c>d\" > OUTS.TXT"; fi
} | sed 's/$/\r/' >"$work/DRIVE.BAT"
run_batch "$shell" "$work" DRIVE.BAT

failures=0
expect() {  # expect FILE LINE...
  local file actual
  file=$(find "$work" -maxdepth 1 -iname "$1" | head -1)
  actual=$([[ -z $file ]] || sed 's/ *\r$/\r/' "$file")  # (cmd keeps the blank before a >, DOS drops it)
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
if [[ $shell == wine ]]; then
  usage=("Usage: CHECK word" 'A word with blanks goes in quotes: CHECK "two words"')
  expect OUTQ.TXT "two words: not refused (status 0)"
  expect STATQ0.TXT "0"
  expect OUTS.TXT "a&b|c>d: not refused (status 0)"
else
  # DOS hands the batch file two words, which it refuses to screen.
  usage=("Usage: CHECK word" "(one word without blanks: DOS cannot hand a batch file more)")
  expect OUTQ.TXT "${usage[@]}"
  expect STATQ1.TXT "1 or more"
fi
expect OUTU.TXT "${usage[@]}"
expect OUTW.TXT "${usage[@]}"
expect STATW.TXT "2 or more"
[[ -z $(find "$work" -maxdepth 1 -iname d) ]] && echo "ok: CHECK.BAT ran no part of a word" || { echo "FAILED: CHECK.BAT ran part of a word"; failures=$((failures + 1)); }
((failures == 0))
