#!/usr/bin/env python3
"""Runs commands interleaved, in rotating order, and prints the median wall time, CPU time and peak memory.

    measure.py BENCH_RUN ROUNDS NAME=COMMAND [NAME=COMMAND...]

COMMAND is split on blanks; "< FILE" at its end gives its standard input. A NAME that ends
in "!" expects the command to fail (exit status 1), as "out" does. Each run goes
through BENCH_RUN (bench/run1.cpp), which forks it from a small process and reports its own
rusage, so the figures are the command's alone.
"""
import statistics
import subprocess
import sys

bench_run, rounds = sys.argv[1], int(sys.argv[2])
commands = [arg.split("=", 1) for arg in sys.argv[3:]]
results = {name: [] for name, _ in commands}
for round_ in range(rounds):
    # Each round starts with the next command, so no command always runs first.
    start = round_ % len(commands)
    for name, cmd in commands[start:] + commands[:start]:
        words = cmd.split()
        prefix = []
        if len(words) > 2 and words[-2] == "<":
            prefix, words = ["-i", words[-1]], words[:-2]
        out = subprocess.run([bench_run] + prefix + words, capture_output=True, text=True)
        wall, cpu, rss, code = (int(x) for x in out.stdout.split())
        if code != (1 if name.endswith("!") else 0):
            sys.exit("%s exited %d: %s" % (name, code, out.stderr))
        results[name].append((wall / 1000, cpu / 1000, rss / 1024))
print("%-28s %10s %10s %10s" % ("command", "wall ms", "cpu ms", "peak MiB"))
for name, _ in commands:
    med = [statistics.median(r[i] for r in results[name]) for i in range(3)]
    print("%-28s %10.2f %10.2f %10.1f" % (name, *med))
