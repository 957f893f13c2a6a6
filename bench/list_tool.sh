#!/usr/bin/env bash
# Times keblo-list check and clean against keblo-list index on the same
# list, side by side, with their peak memory; fragments of every length from
# 1 to 1,000; and keblo over an index whose fragment walks would take long
# (lines of k times 'a', a 'b' and 300 letters; a word of 'a' only) against
# keblo reading the same list. Writes docs/list-tool-performance.md.
#
#   bench/list_tool.sh                      (10^6 and 10^7 lines; several minutes)
#   SIZES=1000000 bench/list_tool.sh        quicker
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake:cmake g++:g++ hyperfine:hyperfine python3:python3 /usr/bin/time:time

SIZES=${SIZES:-"1000000 10000000"}
RUNS=${RUNS:-3}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
keblo=$PWD/build/keblo
keblo_list=$PWD/build/keblo-list
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-list-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/make_list" bench/make_list.cc
mkdir -p build-bench
results=build-bench/list_tool.tsv
printf 'list\trow\tmedian_s\tpeak_kib\n' >"$results"

# time_of LIST ROW RUNS COMMAND...: the median of RUNS runs, and the peak RSS of one.
time_of() {
  local name=$1 row=$2 runs=$3
  shift 3
  hyperfine -N --style none --runs "$runs" -i --export-json "$work/run.json" -- "$(printf '%q ' "$@")" >/dev/null 2>&1
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true
  local median
  median=$(python3 -c 'import json,sys; print("%.6f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/run.json")
  printf '%s\t%s\t%s\t%s\n' "$name" "$row" "$median" "$(tail -1 "$work/peak")" >>"$results"
  echo "  $name, $row: $median s" >&2
}

for lines in $SIZES; do
  list=$work/random-$lines
  "$work/make_list" "$lines" >"$list"
  name="10^$(python3 -c "import math; print(round(math.log10($lines)))") random lines"
  time_of "$name" "keblo-list index" "$RUNS" "$keblo_list" index "$list"
  time_of "$name" "check --tcan" "$RUNS" "$keblo_list" check --tcan "$list"
  time_of "$name" "check --pwdcan" "$RUNS" "$keblo_list" check --pwdcan "$list"
  time_of "$name" "clean --tcan" "$RUNS" "$keblo_list" clean --tcan "$list" -o "$work/out"
  time_of "$name" "clean --pwdcan" "$RUNS" "$keblo_list" clean --pwdcan "$list" -o "$work/out"
  rm -f "$list" "$list.kix" "$work/out"
done

list=$work/each-length
"$work/make_list" --each-length 1 1000 >"$list"
time_of "fragments of lengths 1 to 1,000" "check --pwdcan" "$RUNS" "$keblo_list" check --pwdcan "$list"
time_of "fragments of lengths 1 to 1,000" "clean --pwdcan" "$RUNS" "$keblo_list" clean --pwdcan "$list" -o "$work/out"

list=$work/run-and-tail
empty=$work/empty
: >"$empty"
"$work/make_list" --run-and-tail 3794 300 >"$list"
word=$(python3 -c 'print("a" * 3795)')
time_of "a x k, b, 300 letters; word a x 3795" "keblo reading the list" 20 "$keblo" "$empty" "$list" "$word"
"$keblo_list" index --pwdcan "$list" 2>/dev/null
time_of "a x k, b, 300 letters; word a x 3795" "keblo with the index beside it" 20 "$keblo" "$empty" "$list" "$word"

python3 - "$results" docs/list-tool-performance.md <<'PY'
import collections, os, platform, sys
rows = collections.OrderedDict()
for line in open(sys.argv[1]).read().splitlines()[1:]:
    name, row, median, peak = line.split("\t")
    rows.setdefault(name, collections.OrderedDict())[row] = (float(median), int(peak))
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
out = ["# keblo-list check and clean: measured", "",
       "Written by `bench/list_tool.sh` on %s, %d CPUs, Linux %s. Medians of hyperfine runs, side by side in "
       "one run; peak memory is the maximum resident set. The target: check and clean of a list in at most twice "
       "the time of `keblo-list index` on it, within its memory bound." % (cpu, os.cpu_count(), platform.release()),
       "", "| list | command | time | × index | peak |", "|---|---|---|---|---|"]
for name, r in rows.items():
    index = r.get("keblo-list index", (0, 0))[0]
    for row, (median, peak) in r.items():
        ratio = "%.1f" % (median / index) if index else ""
        out.append("| %s | %s | %.3f s | %s | %.0f MiB |" % (name, row, median, ratio, peak / 1024))
out.append("")
open(sys.argv[2], "w").write("\n".join(out))
PY
echo "wrote docs/list-tool-performance.md" >&2
