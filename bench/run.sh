#!/usr/bin/env bash
# Times keblo against its peers on generated lists, on list shapes chosen to
# be hard for it, on 1 to all CPUs, and on both sides of the list size from
# which it screens on several cores; writes docs/performance.md and
# docs/performance.png.
#
#   bench/run.sh            everything (a few minutes)
#   RUNS=5 bench/run.sh     fewer runs per command (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake:cmake g++:g++ hyperfine:hyperfine gnuplot:gnuplot-nox python3:python3 \
  /usr/bin/time:time taskset:util-linux

RUNS=${RUNS:-20}
export LC_ALL=C  # grep's fastest setting; keblo does not look at the locale
SIZES=${SIZES:-"100000 1000000 10000000"}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
# The same keblo with the crossover moved: on several cores whatever the
# size, and never.
for variant in chunked:0 one:0x4000000000000000; do
  cmake -S . -B "build-bench-${variant%%:*}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-DKEBLO_SEVERAL_CORES_FROM=${variant#*:}" >/dev/null
  cmake --build "build-bench-${variant%%:*}" --target keblo -j "$(nproc)" >/dev/null
done
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/make_list" bench/make_list.cc
g++ -O2 -o "$work/naive" bench/naive.cc
g++ -O2 -pthread -o "$work/pread_loop" bench/pread_loop.cc
keblo=$PWD/build/keblo
chunked=$PWD/build-bench-chunked/keblo
one=$PWD/build-bench-one/keblo
naive=$work/naive
make_list=$work/make_list

# Words with no run of five letters or digits: no generated line can match.
long_word=Xylo-Phon-Quie-Tude-Vexi
short_word=x-y
# And one that holds none of the password-like list's syllables.
password_word=Quiz-Vexd-Jugh-Wyth-Epic
empty=$work/empty
: >"$empty"

# Kept, so that the report and the plot can be made again from them.
mkdir -p build-bench
results=build-bench/results.tsv
printf 'table\tlist\tbytes\tcommand\tmedian_s\tmin_s\tpeak_kib\n' >"$results"

# measure TABLE LIST LABEL COMMAND...: times the command and records its
# peak RSS. LIST is the file whose size the row reports.
measure() {
  local table=$1 list=$2 label=$3 runs=$RUNS
  shift 3
  [[ -s $list ]] || runs=$((RUNS * 5))  # start-up alone is short and noisy
  local json=$work/run.json quoted
  quoted=$(printf '%q ' "$@")
  hyperfine -N --style none --warmup 3 --runs "$runs" -i --export-json "$json" -- "$quoted" >/dev/null 2>&1
  local peak status=0
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || status=$?
  peak=$(tail -1 "$work/peak")
  # No list here refuses its word: a keblo row that ends otherwise than
  # with 0 measured something else (an early refusal, a failure).
  if [[ $label == *keblo* && $status != 0 ]]; then
    echo "bench: '$label' ended with status $status" >&2
    exit 1
  fi
  python3 - "$json" "$table" "$(basename "$list")" "$(stat -L -c %s "$list")" "$label" "$peak" >>"$results" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["results"][0]
print("\t".join(sys.argv[2:6] + ["%.6f" % run["median"], "%.6f" % run["min"], sys.argv[6]]))
PY
}
read_loop() { measure "$1" "$2" "read loop (dd bs=128K)" dd if="$2" of=/dev/null bs=128K status=none; }

# 1. List size: keblo and its peers on friendly lists of short lines.
for lines in $SIZES; do
  list=$work/L$lines
  "$make_list" "$lines" >"$list"
  sed 's/\r$//' "$list" >"$list.lf"  # grep -x cannot match a line that ends in CR
  cat "$list" "$list.lf" >/dev/null  # into the page cache
  echo "== $lines lines ($(stat -c %s "$list") bytes)" >&2
  read_loop sizes "$list"
  measure sizes "$list" "wc -l" wc -l "$list"
  measure sizes "$list" "keblo fragment pass, 24-char word" "$keblo" "$empty" "$list" "$long_word"
  measure sizes "$list" "keblo whole-word pass, 24-char word" "$keblo" "$list" "$empty" "$long_word"
  measure sizes "$list" "keblo whole-word pass, 3-char word" "$keblo" "$list" "$empty" "$short_word"
  measure sizes "$list" "grep -qixF on the LF copy, 24-char word" grep -qixF -- "$long_word" "$list.lf"
  measure sizes "$list" "grep -qixF on the LF copy, 3-char word" grep -qixF -- "$short_word" "$list.lf"
  measure sizes "$list" "awk index(), fragment pass" awk -v w="$long_word" \
    'BEGIN { w = tolower(w) } { sub(/\r$/, "") } index(w, tolower($0)) { found = 1; exit } END { exit !found }' "$list"
  measure sizes "$list" "naive line-at-a-time, fragment pass" "$naive" "$empty" "$list" "$long_word"
  if [[ $lines == 100000 ]]; then
    # grep holds all patterns in memory: a 100,000-line fragment list at most.
    measure sizes "$list" "grep -qiF -f (100k fragments as patterns)" \
      sh -c "printf '%s\n' '$long_word' | grep -qiF -f '$list.lf'"
  fi
  rm -f "$list.lf"
  [[ $lines == 10000000 ]] || rm -f "$list"
done
big=$work/L10000000
[[ -e $big ]] || "$make_list" 10000000 >"$big"

# 2. Shapes: lists and words that once made keblo 100 to 1000 times slower
# than reading the list, beside the friendly one.
echo "== shapes" >&2
"$make_list" --letters 230000 60 120 >"$work/long-lines"
"$make_list" --same 262144 128 >"$work/all-the-words"
"$make_list" --letters 200000 8 20 >"$work/short-random"
"$make_list" 80000 >"$work/1MB"
python3 -c "import sys; sys.stdout.buffer.write(b'b\n' * 130000 + b'b' * 100)" >"$work/ends-in-a-line"
word255=$(python3 -c "print('a' * 127 + 'b' + 'a' * 127)")
word10k=$("$make_list" --word 10000)
"$make_list" --word 131071 >"$work/word131k"
printf '#!/bin/sh\nexec "$@" "$(cat %s)"\n' "$work/word131k" >"$work/with-long-word"
chmod +x "$work/with-long-word"
read_loop shapes "$big"
measure shapes "$big" "keblo fragment pass, 24-char word" "$keblo" "$empty" "$big" "$long_word"
measure shapes "$big" "keblo whole-word pass, 24-char word" "$keblo" "$big" "$empty" "$long_word"
measure shapes "$big" "read loop, the list twice" sh -c "dd if='$big' of=/dev/null bs=128K status=none; dd if='$big' of=/dev/null bs=128K status=none"
measure shapes "$big" "keblo, the list as TCAN and PWDCAN" "$keblo" "$big" "$big" "$long_word"
measure shapes "$big" "cat | read loop" sh -c "cat '$big' | dd of=/dev/null bs=128K status=none"
measure shapes "$big" "cat | keblo, fragment pass" sh -c "cat '$big' | '$keblo' '$empty' /dev/stdin '$long_word'"
read_loop shapes "$work/long-lines"
measure shapes "$work/long-lines" "keblo fragment pass, 60-120-letter lines, 24-char word" "$keblo" "$empty" "$work/long-lines" "$long_word"
measure shapes "$work/long-lines" "keblo whole-word pass, 60-120-letter lines, 24-char word" "$keblo" "$work/long-lines" "$empty" "$long_word"
read_loop shapes "$work/all-the-words"
measure shapes "$work/all-the-words" "keblo fragment pass, lines of 128 a, word a×127 b a×127" "$keblo" "$empty" "$work/all-the-words" "$word255"
read_loop shapes "$work/short-random"
measure shapes "$work/short-random" "keblo fragment pass, 8-20 random letters, 10,000-letter word" "$keblo" "$empty" "$work/short-random" "$word10k"
read_loop shapes "$work/ends-in-a-line"
measure shapes "$work/ends-in-a-line" "keblo fragment pass, 130,000 lines b and 100 b unended, word a" "$keblo" "$empty" "$work/ends-in-a-line" a
read_loop shapes "$work/1MB"
measure shapes "$work/1MB" "keblo fragment pass, 24-char word" "$keblo" "$empty" "$work/1MB" "$long_word"

# 3. Workers: the same runs on 1, 2, 4, 8 and all CPUs (one CPU: one thread).
echo "== workers" >&2
"$make_list" --passwords 10000000 >"$work/passwords"
cpus=$(nproc)
for count in 1 2 4 8 "$cpus"; do
  ((count <= cpus)) || continue
  set=0-$((count - 1))
  measure workers "$big" "$count CPUs: read loop" taskset -c "$set" dd if="$big" of=/dev/null bs=128K status=none
  measure workers "$big" "$count CPUs: $count threads reading their shares with pread, nothing else" \
    taskset -c "$set" "$work/pread_loop" "$big" "$count"
  measure workers "$big" "$count CPUs: keblo fragment pass, 24-char word" taskset -c "$set" "$keblo" "$empty" "$big" "$long_word"
  measure workers "$big" "$count CPUs: keblo whole-word pass, 24-char word" taskset -c "$set" "$keblo" "$big" "$empty" "$long_word"
  measure workers "$work/all-the-words" "$count CPUs: read loop" taskset -c "$set" dd if="$work/all-the-words" of=/dev/null bs=128K status=none
  measure workers "$work/all-the-words" "$count CPUs: keblo fragment pass, lines of 128 a, word a×127 b a×127" \
    taskset -c "$set" "$keblo" "$empty" "$work/all-the-words" "$word255"
  measure workers "$work/passwords" "$count CPUs: read loop" taskset -c "$set" dd if="$work/passwords" of=/dev/null bs=128K status=none
  measure workers "$work/passwords" "$count CPUs: keblo fragment pass, password-like list, 24-char word" \
    taskset -c "$set" "$keblo" "$empty" "$work/passwords" "$password_word"
  measure workers "$work/passwords" "$count CPUs: keblo whole-word pass, password-like list, 24-char word" \
    taskset -c "$set" "$keblo" "$work/passwords" "$empty" "$password_word"
done

# 3b. Hostile shapes, 96 MiB each, on 1, 2, 4, 8 and all CPUs: lines that
# the filter cannot rule out by their first bytes.
echo "== hostile shapes" >&2
python3 - "$work" "$long_word" <<'PY'
import sys
work, word = sys.argv[1], sys.argv[2].encode()
shapes = {"all-but-last": word[:-1] + b"q\r\n", "cr-nul-lf": b"\r\0\n", "cr-cr-lf": b"\r\r\n", "qq": b"qq\n",
          "triples": b"ie-v\r\n"}
for name, line in shapes.items():
    open(work + "/" + name, "wb").write(line * ((96 << 20) // len(line)))
PY
# Pieces of the long words, each with a wrong letter after it: 96 MiB, 17
# bytes a line on average.
"$make_list" --pieces 5920000 131071 >"$work/pieces131k"
"$make_list" --pieces 5920000 10000 >"$work/pieces10k"
# Lines of letters, with words that hold most letters: nearly every line's
# bytes are all the word's.
"$make_list" --letters 7190000 8 16 >"$work/letters"
# A long word with a run one byte shorter than each line: every piece of
# every line is the word's, and only the whole line is not.
python3 -c "import sys; sys.stdout.buffer.write((b'a' * 65536 + b'\n') * 1600)" >"$work/runs"
python3 -c "import sys; sys.stdout.write('a' * 65535 + 'b' + 'a' * 65535)" >"$work/run-word"
printf '#!/bin/sh\nexec "$@" "$(cat %s)"\n' "$work/run-word" >"$work/with-run-word"
chmod +x "$work/with-run-word"
# Long words of few different bytes, and random lines of the same bytes:
# nearly every eight-byte piece of every line is the word's, and no line.
"$make_list" --word-of acgt 131071 >"$work/acgt-word"
"$make_list" --lines-of ACGT 2720000 30 40 >"$work/acgt"
"$make_list" --word-of ab 131071 >"$work/ab-word"
"$make_list" --lines-of ab 1770000 50 60 >"$work/ab"
for few in acgt ab; do
  printf '#!/bin/sh\nexec "$@" "$(cat %s)"\n' "$work/$few-word" >"$work/with-$few-word"
  chmod +x "$work/with-$few-word"
done
word_of_24=qwertyuiopasdfghjklzxcvb
word_of_255=$("$make_list" --word 255)
for count in 1 2 4 8 "$cpus"; do
  ((count <= cpus)) || continue
  set=0-$((count - 1))
  hostile_read_loop() { measure hostile "$work/$1" "$count CPUs: read loop" taskset -c "$set" dd if="$work/$1" of=/dev/null bs=128K status=none; }
  hostile_read_loop all-but-last
  measure hostile "$work/all-but-last" "$count CPUs: keblo fragment pass, the word's first 23 bytes and one other" \
    taskset -c "$set" "$keblo" "$empty" "$work/all-but-last" "$long_word"
  hostile_read_loop cr-nul-lf
  measure hostile "$work/cr-nul-lf" "$count CPUs: keblo fragment pass, lines CR NUL LF" \
    taskset -c "$set" "$keblo" "$empty" "$work/cr-nul-lf" "$long_word"
  hostile_read_loop cr-cr-lf
  measure hostile "$work/cr-cr-lf" "$count CPUs: keblo fragment pass, lines CR CR LF" \
    taskset -c "$set" "$keblo" "$empty" "$work/cr-cr-lf" "$long_word"
  hostile_read_loop qq
  measure hostile "$work/qq" "$count CPUs: keblo whole-word pass, lines qq, word q" \
    taskset -c "$set" "$keblo" "$work/qq" "$empty" q
  hostile_read_loop triples
  measure hostile "$work/triples" "$count CPUs: keblo fragment pass, lines ie-v (two of the word's triples), 24-char word" \
    taskset -c "$set" "$keblo" "$empty" "$work/triples" "$long_word"
  hostile_read_loop pieces10k
  measure hostile "$work/pieces10k" "$count CPUs: keblo fragment pass, pieces of the word and a wrong letter, 10,000-letter word" \
    taskset -c "$set" "$keblo" "$empty" "$work/pieces10k" "$word10k"
  hostile_read_loop letters
  measure hostile "$work/letters" "$count CPUs: keblo fragment pass, lines of 8-16 letters, a word of 24 different letters" \
    taskset -c "$set" "$keblo" "$empty" "$work/letters" "$word_of_24"
  measure hostile "$work/letters" "$count CPUs: keblo fragment pass, lines of 8-16 letters, 255-letter word" \
    taskset -c "$set" "$keblo" "$empty" "$work/letters" "$word_of_255"
  hostile_read_loop pieces131k
  measure hostile "$work/pieces131k" "$count CPUs: keblo fragment pass, pieces of the word and a wrong letter, 131,071-letter word" \
    taskset -c "$set" "$work/with-long-word" "$keblo" "$empty" "$work/pieces131k"
  hostile_read_loop runs
  measure hostile "$work/runs" "$count CPUs: keblo fragment pass, lines of 65,536 a, word a×65,535 b a×65,535" \
    taskset -c "$set" "$work/with-run-word" "$keblo" "$empty" "$work/runs"
  hostile_read_loop acgt
  measure hostile "$work/acgt" "$count CPUs: keblo fragment pass, lines of 30-40 random A C G T, 131,071-byte word of a c g t" \
    taskset -c "$set" "$work/with-acgt-word" "$keblo" "$empty" "$work/acgt"
  hostile_read_loop ab
  measure hostile "$work/ab" "$count CPUs: keblo fragment pass, lines of 50-60 random a b, 131,071-byte word of a b" \
    taskset -c "$set" "$work/with-ab-word" "$keblo" "$empty" "$work/ab"
done
rm -f "$work/all-but-last" "$work/cr-nul-lf" "$work/cr-cr-lf" "$work/qq" "$work/triples" "$work/pieces10k" "$work/pieces131k" \
  "$work/letters" "$work/runs" "$work/acgt" "$work/ab"

# 3c. Families of shapes once far slower than the read loop, 1 CPU and all:
# short lines against a long word, short lines of a short word's letters,
# whole-word lines that agree with the word all but once, lines much longer
# than the buffer, and a long word beside empty lines.
echo "== families" >&2
python3 - "$work" "$work/word131k" "$word_of_24" <<'PY'
import random, sys
work, word, word_of_24 = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3].encode()
random.seed(30)
folded = word.lower()
held = {folded[i:i + n] for n in range(4, 8) for i in range(len(folded) - n + 1)}
letters = bytes(range(65, 91)) + bytes(range(97, 123))
lines = []
while len(lines) < 2000000:
    line = bytes(random.choice(letters) for _ in range(random.randint(4, 7)))
    if line.lower() not in held:
        lines.append(line)
# Eight times over: about 100 MB, as the other families' lists are.
open(work + "/short-lines", "wb").write((b"\n".join(lines) + b"\n") * 8)
# Lines of 2 or 3 of the 24-letter word's letters that it does not hold:
# nearly all pass the filter's test of single bytes.
lines = []
while len(lines) < 2000000:
    line = bytes(random.choice(word_of_24) for _ in range(random.randint(2, 3)))
    if line not in word_of_24:
        lines.append(line)
open(work + "/word-letters", "wb").write((b"\n".join(lines) + b"\n") * 12)
open(work + "/q-cr-cr-lf", "wb").write(b"q\r\r\n" * (96 << 20 >> 2))
open(work + "/a-b-a", "wb").write((b"a" + b"A" * 252 + b"ba\n") * (96 << 20 >> 8))
near = word[:-2] + (b"x" if word[-2:-1] != b"x" else b"y") + word[-1:]
open(work + "/near-word", "wb").write((near + b"\n") * 768)
with open(work + "/near-pieces", "wb") as out:
    size = 0
    while size < 96 << 20:
        length = random.randint(9, 520)
        at = random.randrange(len(word) - length)
        piece = bytearray(word[at:at + length])
        changed = length // 2 if size % 2 else 3
        piece[changed] = random.choice([c for c in letters if c | 0x20 != piece[changed] | 0x20])
        out.write(bytes(piece) + b"\n")
        size += length + 1
line = bytes(random.choice(letters) for _ in range(1 << 20))
open(work + "/mib-lines", "wb").write((line + b"\n") * 96)
open(work + "/empty-lines", "wb").write(b"\r\n" * (48 << 20))
PY
word_of_a=$(python3 -c "print('a' * 255)")
for count in 1 "$cpus"; do
  set=0-$((count - 1))
  # family LIST LABEL COMMAND...: the read loop over the list, then the command.
  family() {
    local list=$work/$1 label=$2
    shift 2
    measure families "$list" "$count CPUs: read loop" taskset -c "$set" dd if="$list" of=/dev/null bs=128K status=none
    measure families "$list" "$count CPUs: $label" taskset -c "$set" "$@"
  }
  family short-lines "keblo fragment pass, lines of 4-7 letters, 131,071-letter word" \
    "$work/with-long-word" "$keblo" "$empty" "$work/short-lines"
  family word-letters "keblo fragment pass, lines of 2-3 of a 24-letter word's letters, not in it" \
    "$keblo" "$empty" "$work/word-letters" "$word_of_24"
  family near-pieces "keblo fragment pass, pieces of the 131,071-letter word with a letter changed" \
    "$work/with-long-word" "$keblo" "$empty" "$work/near-pieces"
  family q-cr-cr-lf "keblo whole-word pass, lines q CR CR LF, word q" "$keblo" "$work/q-cr-cr-lf" "$empty" q
  family a-b-a "keblo whole-word pass, lines a A×252 b a, word a×255" "$keblo" "$work/a-b-a" "$empty" "$word_of_a"
  family near-word "keblo whole-word pass, the 131,071-letter word with one letter changed" \
    "$work/with-long-word" "$keblo" "$work/near-word" "$empty"
  family mib-lines "keblo whole-word pass, lines of 1 MiB, 24-char word" "$keblo" "$work/mib-lines" "$empty" "$long_word"
  family empty-lines "keblo whole-word pass, empty CR LF lines, 131,071-letter word" \
    "$work/with-long-word" "$keblo" "$work/empty-lines" "$empty"
done
rm -f "$work/short-lines" "$work/word-letters" "$work/near-pieces" "$work/q-cr-cr-lf" "$work/a-b-a" "$work/near-word" "$work/mib-lines" "$work/empty-lines"

# 4. Crossover: one thread against several cores, list size by list size.
echo "== crossover" >&2
for mib in 1 2 3 4 6 8 16 32 64; do
  list=$work/S$mib
  head -c $((mib << 20)) "$big" >"$list"
  read_loop crossover "$list"
  measure crossover "$list" "keblo fragment pass, one thread" "$one" "$empty" "$list" "$long_word"
  measure crossover "$list" "keblo fragment pass, on all CPUs" "$chunked" "$empty" "$list" "$long_word"
  rm -f "$list"
done

# 5. Memory and start-up: one line of 512 MiB as a file and through a pipe.
echo "== memory" >&2
"$make_list" --one-line $((512 << 20)) >"$work/one-line"
measure memory "$big" "keblo fragment pass, all workers" "$keblo" "$empty" "$big" "$long_word"
measure memory "$work/one-line" "keblo fragment pass, one 512 MiB line" "$keblo" "$empty" "$work/one-line" "$long_word"
measure memory "$work/one-line" "keblo whole-word pass, one 512 MiB line" "$keblo" "$work/one-line" "$empty" "$long_word"
measure memory "$work/one-line" "cat | keblo fragment pass, one 512 MiB line" \
  sh -c "cat '$work/one-line' | '$keblo' '$empty' /dev/stdin '$long_word'"
# A short word's tables for a short list: lines of 40 of a 255-letter
# word's letters with the last one changed (in either case: keblo folds
# them), and 100 KB of lines of 8 to 16 letters (for which the filter
# turns to the pairs).
python3 -c "
import sys
word = sys.argv[1].encode()
folded = word.lower()
lines = [word[at:at + 39] + (b'z' if folded[at + 39:at + 40] != b'z' else b'y') for at in range(0, 200, 10)]
sys.stdout.buffer.write(b'\\n'.join(line for line in lines if line.lower() not in folded) + b'\\n')" "$word_of_255" >"$work/near-40"
"$make_list" --letters 7500 8 16 >"$work/letters-100k"
measure memory "$work/near-40" "keblo fragment pass, 20 lines of 40 letters of a 255-letter word, one changed" \
  "$keblo" "$empty" "$work/near-40" "$word_of_255"
measure memory "$work/letters-100k" "keblo fragment pass, 100 KB of 8-16 letters, 255-letter word" \
  "$keblo" "$empty" "$work/letters-100k" "$word_of_255"
measure memory "$empty" "/bin/true" /bin/true
measure memory "$empty" "keblo on empty lists" "$keblo" "$empty" "$empty" "$long_word"
# A word of 131,071 bytes is longer than a command line may be beside it
# (made above): a script hands it over, and is measured alone too.
measure memory "$empty" "sh handing over a 131,071-letter word to /bin/true" "$work/with-long-word" /bin/true
measure memory "$empty" "sh handing over a 131,071-letter word to keblo on empty lists" \
  "$work/with-long-word" "$keblo" "$empty" "$empty"

python3 bench/report.py "$results" docs/performance.md build-bench/plot
gnuplot -e "bars='build-bench/plot.bars'; lines='build-bench/plot.lines'; outfile='docs/performance.png'" bench/plot.gp
echo "wrote docs/performance.md and docs/performance.png" >&2
