#!/usr/bin/python3
"""Syscalls per request on each side, from two `strace -f` traces of the
syscall probe (bench_roundtrip --measure=syscall_probe N) with different N:
the difference of the counts, divided by the difference of N, is what one
request costs, whatever the start and the end of a run cost.

The client is the traced process itself; the server is the process that
executed vsan-simd; threads count toward the process that made them."""

import json
import re
import sys
from collections import Counter

SEND = {"sendmsg", "sendto", "send", "sendmmsg", "write", "writev"}
RECEIVE = {"recvmsg", "recvfrom", "recv", "recvmmsg", "read", "readv"}

START = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((.*)")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. ([a-z_0-9]+) resumed>(.*)")
RESULT = re.compile(r"=\s+(-?\d+)")


def count(path):
    """Per role ('client', 'server'), a Counter of syscall names."""
    process = {}   # tid -> process id (its first tid)
    role = {}      # process id -> role
    pending = {}   # tid -> (name, text so far) of an unfinished call
    calls = Counter()
    root = None

    def finished(tid, name, text):
        if name in ("clone", "clone3", "fork", "vfork"):
            m = RESULT.search(text.rsplit(")", 1)[-1]) if ")" in text else None
            if m and int(m.group(1)) > 0:
                child = int(m.group(1))
                process[child] = process[tid] if "CLONE_THREAD" in text else child
        if name == "execve" and "vsan-simd" in text.split(",", 1)[0] and not text.rstrip().endswith("= -1"):
            role[process[tid]] = "server"

    with open(path, errors="replace") as f:
        for line in f:
            m = START.match(line)
            if m:
                tid, name, text = int(m.group(1)), m.group(2), m.group(3)
                if root is None:
                    root = tid
                    role[tid] = "client"
                process.setdefault(tid, tid)
                calls[(tid, name)] += 1
                if text.endswith("<unfinished ...>"):
                    pending[tid] = (name, text)
                else:
                    finished(tid, name, text)
                continue
            m = RESUMED.match(line)
            if m:
                tid = int(m.group(1))
                name, text = pending.pop(tid, (m.group(2), ""))
                finished(tid, name, text + m.group(3))

    per_role = {"client": Counter(), "server": Counter()}
    for (tid, name), n in calls.items():
        r = role.get(process.get(tid, tid))
        if r in per_role:
            per_role[r][name] += n
    return per_role


def main():
    short_path, short_n, long_path, long_n = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    short, long_ = count(short_path), count(long_path)
    out = {}
    for r in ("client", "server"):
        per = {}
        for name in set(short[r]) | set(long_[r]):
            v = (long_[r][name] - short[r][name]) / (long_n - short_n)
            if abs(v) >= 0.005:
                per[name] = round(v, 2)
        groups = {"send": SEND, "receive": RECEIVE}
        side = {}
        for g, names in groups.items():
            side[g] = round(sum(v for k, v in per.items() if k in names), 2)
            side[g + "_names"] = ", ".join("%s %.2f" % (k, v) for k, v in sorted(per.items()) if k in names)
        others = {k: v for k, v in per.items() if k not in SEND | RECEIVE}
        side["other"] = round(sum(others.values()), 2)
        side["other_names"] = ", ".join("%s %.2f" % (k, v) for k, v in sorted(others.items()))
        out[r] = side
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
