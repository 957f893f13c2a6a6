"""Turns bench/run.sh's measurements into docs/performance.md and plot data."""
import collections
import platform
import subprocess
import sys

results, markdown, plot = sys.argv[1:4]
rows = [line.rstrip("\n").split("\t") for line in open(results)][1:]
by_size = collections.OrderedDict()
for lines, size, command, median, mean, peak in rows:
    by_size.setdefault(int(lines), []).append((command, int(size), float(median), int(peak)))


def cpu():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
memory = next(l.split()[1] for l in open("/proc/meminfo") if l.startswith("MemTotal"))
out = ["# keblo performance", ""]
out.append("Measured by `bench/run.sh` on %s: %s cores of an %s, %d GiB of memory, Linux %s. "
           "Lists are generated lines of 5-14 random letters and digits with CR LF, read from "
           "the page cache; times are hyperfine medians of whole-process runs; peak memory is "
           "the maximum resident set size from `/usr/bin/time`." % (
               "a virtual machine", cores, cpu(), int(memory) // (1 << 20), platform.release()))
out.append("")
for lines, entries in by_size.items():
    if lines <= 1:
        continue
    base = next(e for e in entries if e[0].startswith("read loop"))
    out.append("## %s lines (%.1f MB)" % (format(lines, ","), base[1] / 1e6))
    out.append("")
    out.append("| command | time (ms) | × read loop | MB/s | peak RSS (KiB) |")
    out.append("|---|---:|---:|---:|---:|")
    for command, size, median, peak in entries:
        out.append("| %s | %.2f | %.2f | %.0f | %d |" % (
            command, median * 1e3, median / base[2], size / median / 1e6, peak))
    out.append("")
out.append("## Memory and start-up")
out.append("")
out.append("| command | time (ms) | peak RSS (KiB) |")
out.append("|---|---:|---:|")
for lines in (1, 0):
    for command, size, median, peak in by_size.get(lines, []):
        out.append("| %s | %.2f | %d |" % (command, median * 1e3, peak))
out.append("")
out.append("![throughput against list size](performance.png)")
out.append("")
open(markdown, "w").write("\n".join(out))

# Plot data: one block per command, throughput against list size.
commands = collections.OrderedDict()
for lines, entries in by_size.items():
    if lines <= 1:
        continue
    for command, size, median, peak in entries:
        commands.setdefault(command, []).append((lines, size / median / 1e6))
with open(plot, "w") as f:
    for command, points in commands.items():
        f.write('"%s"\n' % command)
        for lines, throughput in points:
            f.write("%d %.1f\n" % (lines, throughput))
        f.write("\n\n")
