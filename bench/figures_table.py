#!/usr/bin/env python3
"""The figure lines of `make bench` runs as the results table of bench/README.md.

    for i in 1 2 3; do make bench > bench$i.log 2>&1; done
    python3 bench/figures_table.py bench2.log bench1.log bench3.log

Each program's output starts with "== build/bench/bench_NAME" (as make bench prints
it); each figure line reads "figure NAME: VALUE UNIT (ratio R vs PEER, goal G)", the
ratio and goal parts only where they exist. The first log gives the table's values;
with more than one log a last column gives the lowest and highest value (and ratio)
of the figure over all of them. "Met" compares the first log's ratio with the goal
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


def figures(path):
    """(binary, name, value, unit, ratio, peer, goal) for each figure line of one run."""
    binary = "?"
    out = []
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^== .*bench_(\w+)", line)
        if m:
            binary = m.group(1)
            continue
        m = FIGURE.match(line)
        if m:
            name, value, unit, extra = m.groups()
            out.append((binary, name, value, unit) + parts(extra))
    return out


def spread(values):
    numbers = sorted(float(v) for v in values)
    low, high = numbers[0], numbers[-1]
    return f"{low:g} to {high:g}"


def main(paths):
    runs = [figures(p) for p in paths]
    seen = {}
    for run in runs:
        for fig in run:
            seen.setdefault((fig[0], fig[1]), []).append(fig)
    several = len(runs) > 1
    head = "| Binary | Figure | Value | Peer | Ratio | Goal | Met |"
    rule = "|---|---|---|---|---|---|---|"
    if several:
        head += f" Spread of {len(runs)} runs (value; ratio) |"
        rule += "---|"
    print(head)
    print(rule)
    for binary, name, value, unit, ratio, peer, goal in runs[0]:
        met = ""
        goal_text = "-"
        if goal is not None:
            bound = float(goal)
            measured = float(ratio) if ratio is not None else float(value)
            met = "yes" if measured <= bound else "**no**"
            goal_text = ("ratio <= " if ratio is not None else "<= ") + goal + ("" if ratio is not None else " " + unit)
        row = f"| {binary} | `{name}` | {value} {unit} | {peer or ''} | {ratio or ''} | {goal_text} | {met} |"
        if several:
            same = seen[(binary, name)]
            text = spread(f[2] for f in same) + " " + unit
            if ratio is not None:
                text += "; " + spread(f[4] for f in same if f[4] is not None)
            row += f" {text} |"
        print(row)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: figures_table.py RUN.log [MORE.log ...]")
    main(sys.argv[1:])
