#!/usr/bin/env bash
# Screens a few hundred seeded random cases with keblo on Linux, keblo.exe in
# one batch file under Wine's cmd.exe and keblo.com in one under DOSBox's
# COMMAND.COM, and compares every status with Linux's.
#   tests/batch/differential.sh KEBLO KEBLO.EXE KEBLO.COM [SEED [COUNT]]
# A failure names its seed; run again with it to replay the same cases.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/shells.sh"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
linux=$(absolute "$1") exe=$(absolute "$2") com=$(absolute "$3")
seed=${4:-20261223} count=${5:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-differential.XXXXXX")
trap 'remove_work "$work"' EXIT
echo "differential: seed $seed, $count cases" >&2
g++ -O2 -o "$work/diffgen" "$here/diffgen.cc"
mkdir "$work/cases"
"$work/diffgen" "$seed" "$count" "$work/cases"

(cd "$work/cases" && for ((i = 0; i < count; ++i)); do
  status=0
  "$linux" "T$i" "P$i" "$(cat "W$i")" >/dev/null 2>&1 || status=$?
  echo "$i $status"
done) >"$work/linux.txt"

# Runs case $1 alone, in a batch file of its own, and prints its line.
replay() {
  local i=$1 dir=$work/replay-$shell-$1
  rm -rf "$dir" && mkdir "$dir" && cp "$work/cases/T$i" "$work/cases/P$i" "$dir/" && cp "$program" "$dir/$name"
  { printf '@ECHO OFF\r\n'; sed -n "/^KEBLO T$i P$i /,/^:n$i\r\$/p" "$work/cases/DIFF.BAT"; } >"$dir/DIFF.BAT"
  run_batch "$shell" "$dir" DIFF.BAT
  tr -d '\r' <"$(find "$dir" -maxdepth 1 -iname DIFF.TXT | head -1)" 2>/dev/null | sed 's/ *$//'
}

# A status above 2 that a second run does not repeat is the shell's: keblo
# gives one only when it cannot start (255), which is not a verdict. A
# verdict that differs, or any difference a second run repeats, fails.
only_start_failures() {
  local line i again
  while read -r line; do
    i=${line%% *}
    [[ $line == "$i other"* ]] || return 1
    again=$(replay "$i")
    [[ $again == "$(grep "^$i " "$work/linux.txt")" ]] || return 1
    echo "note: $name case $i gave '$line' once; run again alone: '$again', as on Linux"
  done < <(diff <(tr -d '\r' <"$1" | sed 's/ *$//') "$work/linux.txt" | sed -n 's/^< //p')
  [[ $(diff <(tr -d '\r' <"$1" | sed 's/ *$//' | cut -d' ' -f1) <(cut -d' ' -f1 "$work/linux.txt")) == "" ]]
}

failures=0
export WINEPREFIX=$work/prefix
for build in wine:$exe:KEBLO.EXE dosbox:$com:KEBLO.COM; do
  IFS=: read -r shell program name <<<"$build"
  rm -rf "$work/$shell" && cp -r "$work/cases" "$work/$shell" && cp "$program" "$work/$shell/$name"
  run_batch "$shell" "$work/$shell" DIFF.BAT
  got=$(find "$work/$shell" -maxdepth 1 -iname DIFF.TXT | head -1)
  if [[ -n $got ]] && diff <(tr -d '\r' <"$got" | sed 's/ *$//') "$work/linux.txt" >"$work/$shell.diff"; then
    echo "ok: $name agrees with Linux on $count cases"
  elif [[ -n $got ]] && only_start_failures "$got"; then
    echo "ok: $name agrees with Linux on $count cases, some on a second run"
  else
    echo "FAILED: $name differs from Linux (seed $seed):"
    head -20 "$work/$shell.diff"
    for i in $(grep -o '^[<>] [0-9]*' "$work/$shell.diff" | awk '{print $2}' | sort -un | head -3); do
      echo "  case $i: word [$(od -An -c "$work/cases/W$i" | tr -s ' ' | head -c 200)]"
    done
    failures=$((failures + 1))
  fi
done
((failures == 0))
