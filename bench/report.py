#!/usr/bin/python3
"""Reads the JSON of one bench/run and prints the table of rows: benchmark,
floor or peer, ratio, goal, met.  Every time is the median of the run's
repetitions.  Used by bench/run and by plot.py (rows())."""

import glob
import json
import os
import re
import sys

CLIENTS = (1, 4, 16)
MVSAN_SIZES = (256, 1024, 4096, 16384, 65536)
MERGE_SIZES = (10, 100, 1000)
DURABLE_SIZES = (10, 4000)


def load(result_dir):
    """Median real time in seconds of every benchmark, by name; counters too."""
    times, counters = {}, {}
    for path in glob.glob(os.path.join(result_dir, "bench_*.json")):
        with open(path) as f:
            try:
                doc = json.load(f)
            except ValueError:
                continue
        runs = doc.get("benchmarks", [])
        medians = [r for r in runs if r.get("aggregate_name") == "median"]
        for r in medians or [r for r in runs if r.get("run_type") == "iteration"]:
            if r.get("error_occurred"):
                continue
            name = re.sub(r"/(iterations:\d+|manual_time|real_time)", "", r["run_name"])
            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r.get("time_unit", "ns")]
            times[name] = r["real_time"] * unit
            counters[name] = {k: v for k, v in r.items() if isinstance(v, (int, float))}
    extra = {}
    for name in ("syscalls", "python"):
        path = os.path.join(result_dir, name + ".json")
        if os.path.exists(path):
            with open(path) as f:
                extra[name] = json.load(f)
    return times, counters, extra


def fmt_time(s):
    if s is None:
        return "—"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if s >= scale:
            return "%.3g %s" % (s / scale, unit)
    return "%.3g ns" % (s / 1e-9)


class Row:
    def __init__(self, group, label, measured, floor, ratio, goal, op, target, note=""):
        self.group, self.label = group, label
        self.measured, self.floor = measured, floor
        self.ratio, self.goal, self.op, self.target, self.note = ratio, goal, op, target, note

    @property
    def met(self):
        if self.ratio is None:
            return "not run"
        if self.op is None:
            return "—"
        ok = {"<=": self.ratio <= self.target, "<": self.ratio < self.target}.get(self.op, self.ratio >= self.target)
        return "yes" if ok else "no"


def ratio_of(a, b):
    return a / b if a is not None and b else None


def rows(result_dir):
    times, counters, extra = load(result_dir)
    t = times.get
    out = []

    def paired(name):
        c = counters.get(name, {})
        return c.get("mine"), c.get("floor"), c.get("ratio")

    # Round trips against the raw floor, and the D-Bus peer against them
    # (each pair timed in alternating blocks in one benchmark).
    def cpu(name, prefix=""):
        c = counters.get(name, {})
        client, server = c.get(prefix + "cpu_client"), c.get(prefix + "cpu_server")
        if client is None or server is None:
            return ""
        return " (CPU: client %s, server %s)" % (fmt_time(client), fmt_time(server))

    for shape in ("name_to_id", "is_vsan_active", "query_107"):
        name = "roundtrip/" + shape
        lib, floor, ratio = paired(name)
        out.append(Row("round trip", "%s round trip" % shape, fmt_time(lib) + cpu(name),
                       "raw ping-pong " + fmt_time(floor) + cpu(name, "floor_"), ratio, "≤ 1.15× (aim 1.10×)",
                       "<=", 1.15))
    with_waits, without, ratio = paired("parked_waits/name_to_id")
    out.append(Row("round trip", "name_to_id round trip with 1,024 parked waits",
                   fmt_time(with_waits), "without " + fmt_time(without), ratio, "≤ 1.2×", "<=", 1.2))
    wait, floor, ratio = paired("waiting/name_to_id")
    out.append(Row("round trip", "raw ping-pong waiting in poll/epoll_wait (no row: explains the above)",
                   fmt_time(wait) + cpu("waiting/name_to_id"), "raw ping-pong " + fmt_time(floor), ratio, "—",
                   None, None))
    c = counters.get("server_cpu/name_to_id", {})
    share = c.get("user_over_kernel")
    out.append(Row("round trip", "vsan-simd user-space CPU per request / its kernel CPU (name_to_id)",
                   "—" if share is None else "%.2f" % share,
                   "kernel time (%s ticks in all)" % ("—" if c.get("server_ticks") is None else "%.0f" % c["server_ticks"]),
                   share, "< 0.25", "<", 0.25))
    for shape in ("name_to_id", "is_vsan_active", "query_107"):
        dbus, lib, ratio = paired("dbus/" + shape)
        out.append(Row("D-Bus", "%s: sd-bus call / library" % shape, fmt_time(lib), "D-Bus " + fmt_time(dbus),
                       ratio, "library ≥ 5× faster", ">=", 5.0))

    # Recording with libvsan-capture.so: the round trip of a process that
    # captures every call against the same round trip without it.
    c = counters.get("capture/name_to_id", {})
    mine, floor, ratio = paired("capture/name_to_id")
    out.append(Row("capture", "name_to_id round trip with libvsan-capture.so recording", fmt_time(mine),
                   "without it " + fmt_time(floor), ratio, "≤ 1.10×", "<=", 1.10))
    extra_allocs = None
    if c.get("allocations") is not None and c.get("floor_allocations") is not None:
        extra_allocs = c["allocations"] - c["floor_allocations"]
    out.append(Row("capture", "capture: extra heap allocations per request",
                   "—" if extra_allocs is None else "%.2f" % extra_allocs, "none", extra_allocs, "0", "<=", 0.0))

    # Parallel clients: requests per second, library over as many raw pairs.
    for n in CLIENTS:
        name = "parallel/name_to_id/%d" % n
        lib, floor, ratio = paired(name)
        c = counters.get(name, {})
        rate = lambda v: "—" if v is None else "%.0f req/s" % v
        share = lambda k: "" if c.get(k) is None else " (server used %.0f%% of its CPU)" % (100 * c[k])
        out.append(Row("parallel", "%d client%s, requests/s" % (n, "" if n == 1 else "s"),
                       rate(lib) + share("server_cpu_share"),
                       "%d raw pair%s %s" % (n, "" if n == 1 else "s", rate(floor)) + share("floor_server_cpu_share"),
                       ratio, "≥ 0.90×", ">=", 0.90))

    # Decoders and builders against the bare walk their interface demands
    # (its allocations included), or the copy where the walk is a copy.
    codec = [("decode/107_bitmap", "107 bitmap decoder"), ("decode/115_lists", "115 list decoder (2×1024)"),
             ("decode/120_members", "120 member list decoder (1024)"),
             ("decode/bulk/4", "bulk decoder (256 × 4-byte)"), ("decode/bulk/64", "bulk decoder (256 × 64-byte)"),
             ("decode/range_attr_walk", "range notification attribute walk (100)"),
             ("decode/8002_timer_spread", "8002 timer spread (4096)"),
             ("build/119_trunking", "119 builder"), ("build/142_iscsi_list", "142 builder"),
             ("build/105_100_attrs", "105 builder, 100 attributes")]
    for name, label in codec:
        mine, floor, walk = t(name), t("floor/" + name), t("walk/" + name)
        # Where the interface itself demands more than a copy (a list to
        # walk, a call per record), what that walk costs alone.
        if walk is None:
            out.append(Row("codec", label, fmt_time(mine), "memcpy " + fmt_time(floor),
                           ratio_of(mine, floor), "≤ 1.5× the copy", "<=", 1.5))
        else:
            out.append(Row("codec", label, fmt_time(mine), "bare walk %s; memcpy %s" % (fmt_time(walk), fmt_time(floor)),
                           ratio_of(mine, walk), "≤ 1.5× the walk", "<=", 1.5))

    # MVSAN: per-index set-up and per-operation times across sizes.
    def spread(prefix, per):
        vals = [t("%s/%d" % (prefix, s)) for s in MVSAN_SIZES]
        if any(v is None for v in vals):
            return None, None, None
        per_unit = [v / per(s) for v, s in zip(vals, MVSAN_SIZES)]
        return per_unit, max(per_unit) / min(per_unit), per_unit[-1] / per_unit[0]

    per_index, r, _ = spread("mvsan/set_up", lambda s: s)
    out.append(Row("mvsan", "MVSAN set-up, per index (256 … 65,536)",
                   " / ".join(fmt_time(v) for v in per_index) if per_index else "—", "smallest ↔ largest size",
                   r, "linear: within 1.5×", "<=", 1.5))
    for op, label in (("add", "add"), ("remove", "remove"), ("vsan_to_mvsan", "lookup VSAN → index"),
                      ("mvsan_to_vsan", "lookup index → VSAN"),
                      ("vsan_to_mvsan_ascending", "lookup VSAN → index, ascending ids")):
        batch = counters.get("mvsan/%s/256" % op, {}).get("batch", 64)
        per_op, r, _ = spread("mvsan/" + op, lambda s: batch)
        out.append(Row("mvsan", "MVSAN %s, per operation" % label,
                       " / ".join(fmt_time(v) for v in per_op) if per_op else "—", "across sizes", r,
                       "flat: within 1.5×", "<=", 1.5))

    # Durable changes: the cost that --state adds per change, 4,000 VSANs vs 10.
    fsync = t("durable/fsync")
    for change in ("create", "attribute_set", "port_update"):
        c = counters.get("durable/" + change, {})
        small, large, with_state = c.get("durable_10"), c.get("durable_4000"), c.get("state_10")
        rate = "—" if not with_state else "%.0f/s" % (1 / with_state)
        out.append(Row("durable", "%s: durable cost per change, 10 vs 4,000 VSANs" % change.replace("_", " "),
                       "%s / %s (%s acknowledged)" % (fmt_time(small), fmt_time(large), rate),
                       "fsync " + fmt_time(fsync), c.get("ratio"), "flat: within 1.5×", "<=", 1.5))

    # Attribute merge: growth of per-attribute time, for the record.
    for mode, label in (("merge", "merge into the caller's list"), ("new_list", "decode into a new list")):
        per = [t("attr_merge/%s/%d" % (mode, n)) for n in MERGE_SIZES]
        per = [v / n if v is not None else None for v, n in zip(per, MERGE_SIZES)]
        out.append(Row("attr merge", "attribute %s, per attribute (10/100/1,000)" % label,
                       " / ".join(fmt_time(v) for v in per), "per attribute at 10", ratio_of(per[-1], per[0]),
                       "growth documented", None, None))

    # Allocations and syscalls per request.
    for shape in ("name_to_id", "is_vsan_active", "query_107"):
        allocs = counters.get("roundtrip/" + shape, {}).get("allocations")
        out.append(Row("per request", "%s: client heap allocations" % shape,
                       "—" if allocs is None else "%.2f" % allocs, "needed: 1 (the request buffer)",
                       allocs, "1", "<=", 1.0))
    sc = extra.get("syscalls", {})
    for side in ("client", "server"):
        for what in ("send", "receive", "other"):
            v = sc.get(side, {}).get(what)
            names = sc.get(side, {}).get(what + "_names", "")
            if what == "other":
                out.append(Row("per request", "%s: other syscalls per request" % side,
                               "—" if v is None else "%.2f" % v, names or "none", v, "—", None, None))
            else:
                out.append(Row("per request", "%s: %s syscalls per request" % (side, what),
                               "—" if v is None else "%.2f" % v, names, v, "1", "<=", 1.0))

    # The C/C++ test kit: answers by an expectation and by a handler in the
    # test process, paired with a plain round trip; a fresh simulator per test.
    for what, goal, target in (("expectation", "≤ 1.2×", 1.2),
                               ("handler", "≤ 3× (where the time goes: docs/simulator.md)", 3.0)):
        c = counters.get("kit/%s/name_to_id" % what, {})
        out.append(Row("kit", "name_to_id answered by %s %s / plain (C kit)" % ("an" if what == "expectation" else "a", what),
                       fmt_time(c.get("mine")), "plain " + fmt_time(c.get("floor")), c.get("ratio"), goal, "<=", target))
    fresh, pooled = t("kit/fresh_simulator"), t("kit/fresh_simulator_pooled")
    out.append(Row("kit", "C test with a fresh simulator from a pool started ahead, per test; ratio in ms",
                   fmt_time(pooled), "started per test " + fmt_time(fresh),
                   None if pooled is None else pooled * 1e3, "≤ 5 ms", "<=", 5.0))

    py = extra.get("python", {})
    pyt, ct = py.get("python_s"), py.get("c_s")
    out.append(Row("python", "client.id_of round trip / C vsan_name_to_id", fmt_time(pyt), "C " + fmt_time(ct),
                   ratio_of(pyt, ct), "≤ 1.15×", "<=", 1.15))
    handled = py.get("handler_s")
    out.append(Row("python", "client.id_of answered by a Python handler / plain", fmt_time(handled),
                   "plain " + fmt_time(pyt), ratio_of(handled, pyt), "≤ 3× (where the time goes: docs/python.md)",
                   None, None))
    fresh, shared = py.get("fresh_test_s"), py.get("shared_test_s")
    out.append(Row("python", "pytest test with a fresh vsan_sim (function scope), per test; ratio in ms",
                   fmt_time(fresh), "module scope " + fmt_time(shared),
                   None if fresh is None else fresh * 1e3, "≤ 5 ms", "<=", 5.0))
    return out


def table(result_dir):
    lines = ["| benchmark | measured | floor or peer | ratio | goal | met |", "|---|---|---|---|---|---|"]
    for r in rows(result_dir):
        ratio = "—" if r.ratio is None else "%.2f" % r.ratio
        lines.append("| %s | %s | %s | %s | %s | %s |" % (r.label, r.measured, r.floor, ratio, r.goal, r.met))
    return "\n".join(lines)


if __name__ == "__main__":
    print(table(sys.argv[1] if len(sys.argv) > 1 else "."))
