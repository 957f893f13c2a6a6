"""Turns bench/run.sh's measurements into docs/performance.md and plot data."""
import collections
import platform
import subprocess
import sys
import textwrap

results, markdown, plot = sys.argv[1:4]
rows = [line.rstrip("\n").split("\t") for line in open(results)][1:]
tables = collections.OrderedDict()
for table, list_name, size, command, median, minimum, peak in rows:
    tables.setdefault(table, []).append(
        dict(list=list_name, size=int(size), command=command, median=float(median), min=float(minimum),
             peak=int(peak)))


def cpu():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


def megabytes(size):
    return "%.1f MB" % (size / 1e6)


def with_ratios(entries):
    """Each row with its time as a multiple of the last read loop before it."""
    base = None
    for entry in entries:
        if "read loop" in entry["command"]:
            base = entry
        yield entry, entry["median"] / base["median"]


cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
memory = next(l.split()[1] for l in open("/proc/meminfo") if l.startswith("MemTotal"))
out = ["# keblo performance", ""]
out.append("Measured by `bench/run.sh` on a virtual machine: %s cores of an %s, %d GiB of memory, Linux %s. "
           "Lists are generated and read from the page cache; times are hyperfine medians of whole-process "
           "runs; \"× read loop\" divides by the median of `dd bs=128K` over the same bytes, measured in the "
           "same run; peak memory is the maximum resident set size from `/usr/bin/time`. The machine is "
           "shared and noisy: compare rows of one table, not runs." % (
               cores, cpu(), int(memory) // (1 << 20), platform.release()))
out.append("")

sizes = collections.OrderedDict()
for entry in tables.get("sizes", []):
    sizes.setdefault(entry["list"], []).append(entry)
for name, entries in sizes.items():
    lines = int(name[1:])
    out.append("## %s lines of 5-14 letters and digits (%s)" % (format(lines, ","), megabytes(entries[0]["size"])))
    out.append("")
    out.append("| command | time (ms) | × read loop | MB/s | peak RSS (KiB) |")
    out.append("|---|---:|---:|---:|---:|")
    for entry, ratio in with_ratios(entries):
        out.append("| %s | %.2f | %.2f | %.0f | %d |" % (
            entry["command"], entry["median"] * 1e3, ratio, entry["size"] / entry["median"] / 1e6, entry["peak"]))
    out.append("")
out.append("`grep -qixF` runs on a copy of the list with LF line ends: on the CR LF list itself it could not "
           "match a line, as every line ends in a CR.")
out.append("")

sections = [
    ("shapes", "List shapes",
     "Each hard shape beside a read loop over the same list. The 10^7-line list is the one above; the others "
     "are smaller, so that some are read by one thread."),
    ("workers", "CPUs",
     "The 10^7-line list, the list whose every line the word holds, and 10^7 password-like lines (made-up "
     "words, names, years, digits and symbols; `make_list --passwords`), run under `taskset` on the first 1, "
     "2, 4, 8 and all CPUs; on one CPU keblo reads with one thread. The read loop runs under the same "
     "`taskset`. Beside them, as many threads as CPUs reading their shares of the 10^7-line list with "
     "`pread` and looking at none of it (`bench/pread_loop.cc`): the floor for reading that list on so many "
     "cores here."),
    ("hostile", "Hostile shapes on 1 to all CPUs",
     "Lists of 96 MiB whose every line gets past a look at its first bytes: the 24-character word's first 23 "
     "bytes and one other byte, CR NUL LF, CR CR LF, `qq` for the whole word `q`, `ie-v` (its first and last "
     "three bytes are the word's, the four are not), pieces of 8-20 bytes of a long word, each with a "
     "letter that does not follow it in the word, and lines of 8-16 letters with a word that holds most "
     "letters (24 different ones, or 255 random letters), so that nearly every line's bytes are all the "
     "word's; 1,600 lines of 65,536 `a` with the word a×65,535 b a×65,535, every piece of whose lines is "
     "the word's and no whole line; and random lines of A, C, G and T, or of a and b, with a random word of "
     "131,071 of those bytes, of which nearly every eight-byte piece of every line is a piece. Each beside a "
     "read loop over the same list under the same `taskset`."),
    ("families", "Families of shapes on 1 and all CPUs",
     "Shapes once far slower than the read loop: 2 million lines of 4 to 7 random letters that the "
     "131,071-letter word does not hold, too short for its eight-byte pieces, eight times over; lines of 2 "
     "or 3 of a 24-letter word's letters that it does not hold, nearly all of which pass the filter's test "
     "of single bytes; pieces of 9 to 520 bytes of the long word with their fourth or middle letter "
     "changed; whole-word lines that agree "
     "with the word but for one byte (`q` CR CR LF against `q`, a A×252 b a against a×255, the long word with "
     "its next-to-last letter changed); 96 lines of 1 MiB; and empty CR LF lines beside the long word, whose "
     "length the buffer's end is searched over. Each beside a read loop over the same list under the same "
     "`taskset`."),
    ("crossover", "One thread or several cores",
     "Prefixes of the 10^7-line list, screened by keblo built to read every list with one thread, and built "
     "to screen every regular file on several cores. keblo itself switches at the size where the second "
     "becomes faster."),
]
for table, title, text in sections:
    if table not in tables:
        continue
    out.append("## " + title)
    out.append("")
    out.append(text)
    out.append("")
    out.append("| list | command | time (ms) | × read loop | peak RSS (KiB) |")
    out.append("|---|---|---:|---:|---:|")
    for entry, ratio in with_ratios(tables[table]):
        out.append("| %s | %s | %.2f | %.2f | %d |" % (
            megabytes(entry["size"]), entry["command"], entry["median"] * 1e3, ratio, entry["peak"]))
    out.append("")

out.append("## Memory and start-up")
out.append("")
out.append("| list | command | time (ms) | peak RSS (KiB) |")
out.append("|---|---|---:|---:|")
for entry in tables.get("memory", []):
    out.append("| %s | %s | %.2f | %d |" % (
        megabytes(entry["size"]), entry["command"], entry["median"] * 1e3, entry["peak"]))
out.append("")
out.append("![keblo's time at 10^7 lines as a multiple of the read loop, beside its peers; and throughput "
           "against list size](performance.png)")
out.append("")
out.append("Left: each command's time on the 10^7-line list as a multiple of the read loop; keblo's bars are "
           "blue. Right: throughput against list size; at 10^5 lines every command mostly measures its own "
           "start-up. `grep -qiF -f`, run at 10^5 lines only, is in the first table.")
out.append("")
# Prose at 79 columns, as a text file reads; a table row stays one line.
wrapped = [line if line.startswith("|") or len(line) < 80 else
           textwrap.fill(line, 79, break_long_words=False, break_on_hyphens=False) for line in out]
open(markdown, "w").write("\n".join(wrapped))

# Plot data: the bars (each command at the largest list, as a multiple of
# the read loop, and whether it is keblo), and one block per command of
# throughput against list size, with its colour.
colours = {"read loop": 0x222222, "wc": 0x8c8c8c, "grep -qixF on the LF copy, 24": 0xe66101,
           "grep -qixF on the LF copy, 3": 0xfdb863, "awk": 0x4dac26, "naive": 0x8e44ad, "grep -qiF -f": 0xd7191c}
keblo_colours = [0x0b3c8c, 0x2f6fd0, 0x74a9f0]


def colour(command, keblo_seen):
    if command.startswith("keblo"):
        return keblo_colours[keblo_seen % len(keblo_colours)]
    return next((c for prefix, c in colours.items() if command.startswith(prefix)), 0x555555)


bars_file, lines_file = plot + ".bars", plot + ".lines"
largest = list(sizes.values())[-1] if sizes else []
with open(bars_file, "w") as f:
    ordered = sorted(with_ratios(largest), key=lambda pair: pair[1])
    for entry, ratio in ordered:
        kind = 1 if entry["command"].startswith("keblo") else 2 if "read loop" in entry["command"] else 0
        f.write('"%s" %.3f %d\n' % (entry["command"], ratio, kind))
commands = collections.OrderedDict()
for name, entries in sizes.items():
    for entry in entries:
        commands.setdefault(entry["command"], []).append((int(name[1:]), entry["size"] / entry["median"] / 1e6))
with open(lines_file, "w") as f:
    seen = 0
    for command, points in commands.items():
        if len(points) < 2:
            continue  # measured at one size only: no line to draw
        c = colour(command, seen)
        seen += command.startswith("keblo")
        f.write('"%s"\n' % command)
        for lines, throughput in points:
            f.write("%d %.1f %d\n" % (lines, throughput, c))
        f.write("\n\n")
