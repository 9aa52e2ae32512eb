#!/usr/bin/env python3
"""The figure lines of a `make bench` run as the results table of bench/README.md.

    make bench 2>&1 | tee bench.log
    python3 bench/figures_table.py bench.log

Each program's output starts with "== build/bench/bench_NAME" (as make bench prints
it); each figure line reads "figure NAME: VALUE UNIT (ratio R vs PEER, goal G)", the
ratio and goal parts only where they exist. "Met" compares the ratio with the goal
where the figure has a peer, else the value: a figure is called met only when its
own line says so.
"""
import re
import sys

FIGURE = re.compile(r"^figure (\S+): (\S+) (\S+)(?: \((.*)\))?$")


def parts(extra):
    ratio = peer = goal = None
    for item in (extra or "").split(", "):
        m = re.match(r"ratio (\S+) vs (\S+)", item)
        if m:
            ratio, peer = m.group(1), m.group(2)
        m = re.match(r"goal (\S+)", item)
        if m:
            goal = m.group(1)
    return ratio, peer, goal


def main(path):
    binary = "?"
    print("| Binary | Figure | Value | Peer | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|---|")
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^== .*bench_(\w+)", line)
        if m:
            binary = m.group(1)
            continue
        m = FIGURE.match(line)
        if not m:
            continue
        name, value, unit, extra = m.groups()
        ratio, peer, goal = parts(extra)
        met = ""
        goal_text = "-"
        if goal is not None:
            bound = float(goal)
            measured = float(ratio) if ratio is not None else float(value)
            met = "yes" if measured <= bound else "**no**"
            goal_text = ("ratio <= " if ratio is not None else "<= ") + goal + ("" if ratio is not None else " " + unit)
        print(f"| {binary} | `{name}` | {value} {unit} | {peer or ''} | {ratio or ''} | {goal_text} | {met} |")


if __name__ == "__main__":
    main(sys.argv[1])
