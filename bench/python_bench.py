#!/usr/bin/python3
"""The Python row: client.id_of(name) through the vsan binding beside the
same request from C (bench_roundtrip's roundtrip/name_to_id), in one run,
their repetitions taken in turn.  Both clients run on client_cpu(0) and
their simulators on server_cpu(), as bench_roundtrip places them (it is
asked for the numbers).  Prints JSON: the medians in seconds per request.

    python_bench.py --build-dir BUILD [--smoke]"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def cpu(probe, *what):
    out = subprocess.run([probe, "--measure=cpu", *what], check=True, capture_output=True, text=True).stdout
    return int(float(out))


def pin(pid, cpu_id):
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(task), {cpu_id})
        except OSError:
            pass


def c_median(probe, min_time):
    """One C measurement: bench_roundtrip's name_to_id round trip."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([probe, "--benchmark_filter=^roundtrip/name_to_id/", "--benchmark_out=" + out.name,
                        "--benchmark_out_format=json", "--benchmark_min_time=%g" % min_time],
                       check=True, stdout=subprocess.DEVNULL)
        run = json.load(open(out.name))["benchmarks"][0]
    return run["mine"]


def python_batch(client, n):
    name = "bench-vsan"
    t = time.perf_counter()
    for _ in range(n):
        client.id_of(name)
    return (time.perf_counter() - t) / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    probe = os.path.join(a.build_dir, "bench", "bench_roundtrip")
    sys.path.insert(0, os.path.join(a.build_dir, "python"))
    import vsan  # noqa: E402  (from the build tree)
    from vsan.testing import Simulator  # noqa: E402

    os.sched_setaffinity(0, {cpu(probe, "client", "0")})
    server = cpu(probe, "server")
    seed = {"vsans": [{"id": 10, "name": "bench-vsan"}], "ports": [{"port": 1, "vsan": 10}]}
    reps, batch, min_time = (1, 20, 0.001) if a.smoke else (5, 20000, 0.2)

    py, c = [], []
    with Simulator(seed=seed) as sim:
        pin(sim.pid, server)
        with vsan.Client(name="vsan bench", runtime_dir=sim.runtime_dir) as client:
            if client.id_of("bench-vsan") != 10:
                sys.exit("the simulator does not know bench-vsan")
            python_batch(client, batch // 10)  # warm up
            for _ in range(reps):
                py.append(python_batch(client, batch))
                c.append(c_median(probe, min_time))
    json.dump({"python_s": statistics.median(py), "c_s": statistics.median(c), "python_runs": py, "c_runs": c},
              sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
