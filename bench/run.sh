#!/usr/bin/env bash
# Times keblo against its peers on generated lists and writes
# docs/performance.md and docs/performance.png.
#
#   bench/run.sh            10^5, 10^6 and 10^7 lines
#   RUNS=5 bench/run.sh     fewer runs per command (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake:cmake g++:g++ hyperfine:hyperfine gnuplot:gnuplot-nox python3:python3 /usr/bin/time:time

RUNS=${RUNS:-20}
export LC_ALL=C  # grep's fastest setting; keblo does not look at the locale
SIZES=${SIZES:-"100000 1000000 10000000"}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/make_list" bench/make_list.cc
g++ -O2 -o "$work/naive" bench/naive.cc
keblo=$PWD/build/keblo
naive=$work/naive

# Words with no run of five letters or digits: no generated line can match.
long_word=Xylo-Phon-Quie-Tude-Vexi
short_word=x-y
: >"$work/empty"
"$work/make_list" 100000 >"$work/fragments100k"
"$work/make_list" --one-line $((512 << 20)) >"$work/one-line"

results=$work/results.tsv
printf 'lines\tbytes\tcommand\tmedian_s\tmean_s\tpeak_kib\n' >"$results"

# measure LINES LABEL COMMAND...: times the command and records its peak RSS.
measure() {
  local lines=$1 label=$2 runs=$RUNS
  shift 2
  ((lines == 0)) && runs=$((RUNS * 10))  # start-up alone is short and noisy
  local list=$work/L$lines
  local json=$work/run.json
  local quoted
  quoted=$(printf '%q ' "$@")
  hyperfine -N --style none --warmup 3 --runs "$runs" -i --export-json "$json" -- "$quoted" >/dev/null 2>&1
  local peak
  peak=$(/usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1; tail -1 "$work/peak")
  python3 - "$json" "$lines" "$(stat -c %s "$list")" "$label" "$peak" >>"$results" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["results"][0]
print("\t".join([sys.argv[2], sys.argv[3], sys.argv[4], "%.6f" % run["median"], "%.6f" % run["mean"], sys.argv[5]]))
PY
}

for lines in $SIZES; do
  list=$work/L$lines
  "$work/make_list" "$lines" >"$list"
  cat "$list" >/dev/null  # into the page cache
  echo "== $lines lines ($(stat -c %s "$list") bytes)" >&2
  measure "$lines" "read loop (dd bs=128K)" dd if="$list" of=/dev/null bs=128K status=none
  measure "$lines" "wc -l" wc -l "$list"
  measure "$lines" "keblo fragment pass, 24-char word" "$keblo" "$work/empty" "$list" "$long_word"
  measure "$lines" "keblo whole-word pass, 24-char word" "$keblo" "$list" "$work/empty" "$long_word"
  measure "$lines" "keblo whole-word pass, 3-char word" "$keblo" "$list" "$work/empty" "$short_word"
  measure "$lines" "grep -qixF, 24-char word" grep -qixF -- "$long_word" "$list"
  measure "$lines" "grep -qixF, 3-char word" grep -qixF -- "$short_word" "$list"
  measure "$lines" "awk index(), fragment pass" awk -v w="$long_word" \
    'BEGIN { w = tolower(w) } { sub(/\r$/, "") } index(w, tolower($0)) { found = 1; exit } END { exit !found }' "$list"
  measure "$lines" "naive line-at-a-time, fragment pass" "$naive" "$work/empty" "$list" "$long_word"
  if [[ $lines == 100000 ]]; then
    # grep holds all patterns in memory: a 100,000-line fragment list at most.
    measure "$lines" "grep -qiF -f (100k fragments as patterns)" \
      sh -c "printf '%s\n' '$long_word' | grep -qiF -f '$work/fragments100k'"
  fi
  rm -f "$list"
done

# The memory check: one line of 512 MiB, and the tiny-list start-up cost.
ln -sf "$work/one-line" "$work/L1"
measure 1 "keblo fragment pass, one 512 MiB line" "$keblo" "$work/empty" "$work/one-line" "$long_word"
measure 1 "keblo whole-word pass, one 512 MiB line" "$keblo" "$work/one-line" "$work/empty" "$long_word"
ln -sf "$work/empty" "$work/L0"
measure 0 "/bin/true" /bin/true
measure 0 "keblo on empty lists" "$keblo" "$work/empty" "$work/empty" "$long_word"

python3 bench/report.py "$results" docs/performance.md "$work/plot.dat"
gnuplot -e "datafile='$work/plot.dat'; outfile='docs/performance.png'" bench/plot.gp
echo "wrote docs/performance.md and docs/performance.png" >&2
