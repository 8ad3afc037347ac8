#!/usr/bin/python3
"""Draws the pictures of a bench/run from its JSON (matplotlib, Debian's
python3-matplotlib):
  ratios.png   every row's ratio against its goal (at most 1: met)
  scaling.png  MVSAN set-up time per index, and the durable cost per
               change, across sizes"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import report  # noqa: E402


def ratios(result_dir, path):
    judged = [r for r in report.rows(result_dir) if r.op and r.ratio is not None]
    if not judged:
        return
    # Ratio over goal for "at most" rows, goal over ratio for "at least"
    # rows: either way, 1 is the goal and less is better.
    score = [(r.ratio / r.target if r.op == "<=" else r.target / r.ratio) if r.target else r.ratio + 1
             for r in judged]
    fig, ax = plt.subplots(figsize=(9, 0.32 * len(judged) + 1.2))
    y = range(len(judged))
    ax.barh(list(y), score, color=["#3a7d44" if s <= 1 else "#b5453a" for s in score])
    ax.axvline(1, color="black", linewidth=1)
    ax.set_yticks(list(y))
    ax.set_yticklabels(["%s (%.2f, goal %s)" % (r.label, r.ratio, r.goal) for r in judged], fontsize=7)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("ratio against goal (at most 1: goal met)")
    ax.set_title("libvsan benchmarks: each row against its floor")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def scaling(result_dir, path):
    times, counters, _ = report.load(result_dir)
    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4))

    sizes = [s for s in report.MVSAN_SIZES if "mvsan/set_up/%d" % s in times]
    left.plot(sizes, [times["mvsan/set_up/%d" % s] / s * 1e9 for s in sizes], marker="o")
    left.set_xscale("log", base=2)
    left.set_ylim(bottom=0)
    left.set_xlabel("max_vsans")
    left.set_ylabel("set-up time per index (ns)")
    left.set_title("MVSAN table set-up")

    for change in ("create", "attribute_set", "port_update"):
        c = counters.get("durable/" + change, {})
        xs = [n for n in report.DURABLE_SIZES if "durable_%d" % n in c]
        if xs:
            right.plot(xs, [c["durable_%d" % n] * 1e6 for n in xs], marker="o", label=change.replace("_", " "))
    if "durable/fsync" in times:
        right.axhline(times["durable/fsync"] * 1e6, color="grey", linestyle="--", label="one 4 KiB append + fdatasync")
    right.set_xscale("log")
    right.set_ylim(bottom=0)
    right.set_xlabel("VSANs in the database")
    right.set_ylabel("durable cost per change (µs)")
    right.set_title("--state: cost a change adds")
    if right.get_lines():
        right.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    result_dir, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    ratios(result_dir, os.path.join(out, "ratios.png"))
    scaling(result_dir, os.path.join(out, "scaling.png"))


if __name__ == "__main__":
    main()
