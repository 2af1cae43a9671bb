#!/usr/bin/env python3
"""Prints the figures of a module_bench run as ratios to their floor.

Usage: ratios.py RESULTS.json

RESULTS.json is the output of module_bench --benchmark_out_format=json.
Every case names its floor in the counter floor_words; its time is divided
by that of Floor/words:<floor_words> from the same run. With repetitions the
median is used. The read-pacing cases on other keys are also given as a
ratio to the same read with no entries on other keys, and the writes onto new
pages as a ratio to the floor that copies into new memory too
(FloorNewMemory), and the fills of a store in descending and random order
beside ascending order and beside the smallest store filled.
"""

import json
import statistics
import sys

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
FLOOR = "BM_Floor/words:{}"
OTHER_KEYS = "BM_PacingOtherKeys/"
NO_OTHER_KEYS = "BM_PacingOtherKeys/others:0/otherKeys:0"
NEW_PAGES = "BM_WriteNewPages/"
NEW_MEMORY_FLOOR = "BM_FloorNewMemory/"
FILL = "BM_Fill{}/pages:{}"
FILL_ORDERS = ("Ascending", "Descending", "Random")


def fail(message):
    print(f"ratios.py: {message}", file=sys.stderr)
    sys.exit(1)


def load_runs(path):
    try:
        with open(path, encoding="utf-8") as f:
            results = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"cannot read {path}: {e}")
    runs = results.get("benchmarks")
    if not runs:
        fail(f"{path} holds no benchmark runs")
    return results.get("context", {}), runs


def case_figures(runs):
    """Maps each case to (nanoseconds, floor_words), in the run's order."""
    times, medians, floors = {}, {}, {}
    for run in runs:
        name = run.get("run_name", run["name"])
        if run.get("error_occurred"):
            fail(f"{name} failed: {run.get('error_message', '')}")
        ns = run["real_time"] * NANOSECONDS[run.get("time_unit", "ns")]
        floors.setdefault(name, run.get("floor_words"))
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians[name] = ns
        else:
            times.setdefault(name, []).append(ns)
    figures = {}
    for name in floors:
        ns = medians.get(name)
        if ns is None and name in times:
            ns = statistics.median(times[name])
        if ns is not None:
            figures[name] = (ns, floors[name])
    return figures


def table(figures):
    lines = ["| case | time (ns) | floor (words) | floor (ns) | ratio to floor |",
             "|---|---:|---|---:|---:|"]
    for name, (ns, floor_words) in figures.items():
        if name.startswith("BM_Floor/") or floor_words is None:
            continue
        floor_name = FLOOR.format(int(floor_words))
        if floor_name not in figures:
            fail(f"{name} needs {floor_name}, which the run lacks")
        floor_ns = figures[floor_name][0]
        lines.append(f"| {name[3:]} | {ns:.1f} | {int(floor_words)} "
                     f"| {floor_ns:.1f} | {ns / floor_ns:.2f} |")
    return lines


def other_keys_lines(figures):
    if NO_OTHER_KEYS not in figures:
        return []
    alone = figures[NO_OTHER_KEYS][0]
    lines = ["", "| read of a key with 10 entries | ratio to no other keys |",
             "|---|---:|"]
    for name, (ns, _) in figures.items():
        if name.startswith(OTHER_KEYS):
            lines.append(f"| {name[len(OTHER_KEYS):]} | {ns / alone:.2f} |")
    return lines


def new_memory_lines(figures):
    """Writes onto new pages against the floor that copies into new memory."""
    lines = ["", "| write onto new pages | floor into new memory (ns) "
             "| ratio to it |", "|---|---:|---:|"]
    for name, (ns, _) in figures.items():
        if not name.startswith(NEW_PAGES):
            continue
        floor = figures.get(NEW_MEMORY_FLOOR + name[len(NEW_PAGES):])
        if floor is not None:
            lines.append(f"| {name[3:]} | {floor[0]:.1f} | {ns / floor[0]:.2f} |")
    return lines if len(lines) > 3 else []


def fill_lines(figures):
    """Filling a store, per order, beside ascending order and beside the
    smallest store of the same order."""
    sizes = sorted({int(name.split("pages:")[1].split("/")[0])
                    for name in figures if name.startswith("BM_Fill")})
    if not sizes:
        return []

    def ns(order, pages):
        for name, (time, _) in figures.items():
            if name.startswith(FILL.format(order, pages) + "/") or \
                    name == FILL.format(order, pages):
                return time
        return None

    lines = ["", "| filling a store: ns a page | ascending | descending "
             "| random |", "|---:|---:|---:|---:|"]
    for pages in sizes:
        ascending = ns("Ascending", pages)
        cells = []
        for order in FILL_ORDERS:
            time, smallest = ns(order, pages), ns(order, sizes[0])
            if time is None:
                cells.append("-")
                continue
            cell = f"{time:.0f}"
            notes = []
            if order != "Ascending" and ascending:
                notes.append(f"{time / ascending:.2f}× ascending")
            if pages != sizes[0] and smallest:
                notes.append(f"{time / smallest:.2f}× at {sizes[0]:,}")
            if notes:
                cell += " (" + ", ".join(notes) + ")"
            cells.append(cell)
        lines.append(f"| {pages:,} pages | " + " | ".join(cells) + " |")
    return lines


def main(argv):
    if len(argv) != 2:
        fail("usage: ratios.py RESULTS.json")
    context, runs = load_runs(argv[1])
    figures = case_figures(runs)
    print(f"Run {context.get('date', '?')}: {context.get('num_cpus', '?')} "
          f"CPUs at {context.get('mhz_per_cpu', '?')} MHz, benchmark "
          f"library {context.get('library_build_type', '?')} build.")
    print()
    print("\n".join(table(figures) + new_memory_lines(figures) +
                     fill_lines(figures) + other_keys_lines(figures)))


if __name__ == "__main__":
    main(sys.argv)
