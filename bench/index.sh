#!/usr/bin/env bash
# Times keblo answering from an index beside the list against keblo reading
# the list, and keblo-list index building it against LC_ALL=C sort -u on the
# same list, side by side, on random and password-like lists of 10^6 to
# 10^8 lines; writes docs/index-performance.md.
#
#   bench/index.sh                          (about ten minutes; 3 GB in $TMPDIR)
#   SIZES="1000000 10000000" bench/index.sh quicker
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake:cmake g++:g++ hyperfine:hyperfine python3:python3 /usr/bin/time:time taskset:util-linux

SIZES=${SIZES:-"1000000 10000000 100000000"}
RUNS=${RUNS:-20}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
keblo=$PWD/build/keblo
keblo_list=$PWD/build/keblo-list
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-index-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/make_list" bench/make_list.cc
# Words no generated line refuses: every keblo row must end with 0.
random_word=Xylo-Phon-Quie-Tude-Vexi
password_word=Quiz-Vexd-Jugh-Wyth-Epic
empty=$work/empty
: >"$empty"
mkdir -p build-bench
results=build-bench/index.tsv
printf 'list\tlines\tbytes\tindex_bytes\trow\tmedian_s\tpeak_kib\n' >"$results"

# time_of ROW RUNS COMMAND...: the median of RUNS runs, and the peak RSS of one.
time_of() {
  local row=$1 runs=$2
  shift 2
  local quoted status=0
  quoted=$(printf '%q ' "$@")
  hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$work/run.json" -- "$quoted" >/dev/null 2>&1
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || status=$?
  if [[ $row == *keblo* && $row != *"keblo-list"* && $status != 0 ]]; then
    echo "bench: '$row' ended with status $status" >&2
    exit 1
  fi
  median=$(python3 -c 'import json,sys; print("%.6f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/run.json")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$lines" "$(stat -c %s "$list")" "${index_bytes:-0}" "$row" \
    "$median" "$(tail -1 "$work/peak")" >>"$results"
  echo "  $row: $median s" >&2
}

for lines in $SIZES; do
  for kind in random passwords; do
    list=$work/$kind-$lines
    if [[ $kind == random ]]; then
      "$work/make_list" "$lines" >"$list"
      word=$random_word
    else
      "$work/make_list" --passwords "$lines" >"$list"
      word=$password_word
    fi
    cat "$list" >/dev/null
    index_bytes=0
    echo "== $kind, $lines lines ($(stat -c %s "$list") bytes)" >&2
    long=$RUNS build_runs=5
    ((lines < 100000000)) || long=5 build_runs=2
    # Reading the list: both lists are the same file, so keblo reads it twice.
    time_of "keblo reading the list, all CPUs" "$long" "$keblo" "$list" "$list" "$word"
    time_of "keblo reading the list, 1 CPU" "$long" taskset -c 0 "$keblo" "$list" "$list" "$word"
    time_of "LC_ALL=C sort -u" "$build_runs" env LC_ALL=C sort -u -o "$work/sorted" "$list"
    rm -f "$work/sorted"
    time_of "keblo-list index" "$build_runs" "$keblo_list" index "$list"
    index_bytes=$(stat -c %s "$list.kix")
    # The rows above record no index size; this one and those below do.
    time_of "keblo from the index, all CPUs" "$RUNS" "$keblo" "$list" "$list" "$word"
    time_of "keblo from the index, 1 CPU" "$RUNS" taskset -c 0 "$keblo" "$list" "$list" "$word"
    time_of "keblo on empty lists (its start)" "$RUNS" "$keblo" "$empty" "$empty" "$word"
    time_of "keblo on empty lists (its start), 1 CPU" "$RUNS" taskset -c 0 "$keblo" "$empty" "$empty" "$word"
    rm -f "$list" "$list.kix"
  done
done

python3 - "$results" docs/index-performance.md <<'PY'
import collections, math, os, platform, sys
rows = collections.defaultdict(dict)
sizes = {}
for line in open(sys.argv[1]).read().splitlines()[1:]:
    kind, lines, size, index_size, row, median, peak = line.split("\t")
    key = (kind, int(lines))
    rows[key][row] = (float(median), int(peak))
    sizes[key] = int(size)
    if int(index_size) > 0:
        sizes[key + ("index",)] = int(index_size)
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
out = ["# The index beside a list: measured", "",
       "Written by `bench/index.sh` on %s, %d CPUs, Linux %s. Medians of hyperfine runs, side by side in one "
       "run; both lists are the same file (and so the same index), so keblo reads it, or walks the index, twice. "
       "1 CPU: under `taskset -c 0`, whose own start is in those rows. keblo's start: keblo on two empty lists, "
       "the least a run of keblo takes. Peak memory is the maximum resident set." % (cpu, os.cpu_count(), platform.release()), ""]
for kind, title in (("random", "Random lines of 5-14 letters and digits"),
                    ("passwords", "Password-like lines (words, names, years, digits and symbols)")):
    out += ["## " + title, "",
            "| lines | list | index (× list) | `sort -u` | `keblo-list index` (× sort) | build peak | "
            "reading, all CPUs / 1 CPU | from the index, all CPUs / 1 CPU | keblo's start, all CPUs / 1 CPU | "
            "× faster, all / 1 | "
            "peak from the index |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    points = []
    for (k, lines) in sorted(key for key in rows if key[0] == kind):
        r = rows[(k, lines)]
        size, index_size = sizes[(k, lines)], sizes.get((k, lines, "index"), 0)
        sort_s, build = r["LC_ALL=C sort -u"][0], r["keblo-list index"]
        read_all, read_one = r["keblo reading the list, all CPUs"][0], r["keblo reading the list, 1 CPU"][0]
        idx_all, idx_one = r["keblo from the index, all CPUs"], r["keblo from the index, 1 CPU"]
        start, start_one = r["keblo on empty lists (its start)"][0], r["keblo on empty lists (its start), 1 CPU"][0]
        points.append((lines, size, index_size, build[0], sort_s))
        out.append("| 10^%d | %.0f MB | %.0f MB (%.2f) | %.2f s | %.2f s (%.2f) | %.0f MiB | %.1f / %.1f ms | "
                   "%.2f / %.2f ms | %.2f / %.2f ms | %.0f / %.0f | %.0f KiB |" % (
                       round(math.log10(lines)), size / 1e6, index_size / 1e6, index_size / size, sort_s, build[0],
                       build[0] / sort_s, build[1] / 1024, read_all * 1e3, read_one * 1e3, idx_all[0] * 1e3,
                       idx_one[0] * 1e3, start * 1e3, start_one * 1e3, read_all / idx_all[0], read_one / idx_one[0], idx_all[1]))
    if len(points) >= 2:
        (l0, s0, i0, b0, t0), (l1, s1, i1, b1, t1) = points[-2], points[-1]
        f = 1e9 / l1
        grow = lambda a, b: b * (b / a) ** (math.log(f) / math.log(l1 / l0))
        out += ["", "10^9 lines, from the growth between the last two rows (on paper, not measured): a list of "
                "about %.0f GB, an index of about %.0f GB, built in about %.0f s against `sort -u`'s %.0f s; "
                "a word is answered in the same steps as above, a walk of the word's length from each of its "
                "positions, whatever the list's size." % (s1 * f / 1e9, grow(i0, i1) / 1e9, grow(b0, b1),
                                                           grow(t0, t1))]
    out.append("")
open(sys.argv[2], "w").write("\n".join(out))
PY
echo "wrote docs/index-performance.md" >&2
