#!/usr/bin/python3
"""The Python rows: client.id_of(name) through the vsan binding beside the
same request from C (bench_roundtrip's roundtrip/name_to_id), in one run,
their repetitions taken in turn.  Both clients run on client_cpu(0) and
their simulators on server_cpu(), as bench_roundtrip places them (it is
asked for the numbers).  Then the same request answered by a Python
handler (sim.on), and what a test of the pytest plugin costs with a fresh
simulator (function scope) and with a shared one (module scope), from
pytest's own time for a module of such tests.  Prints JSON: the medians in
seconds per request and per test.

    python_bench.py --build-dir BUILD [--smoke]"""

import argparse
import json
import os
import re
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


PER_TEST_MODULE = """
import pytest

@pytest.fixture
def vsan_seed():
    return {"vsans": [{"id": 10, "name": "bench-vsan"}]}

@pytest.mark.parametrize("i", range(%d))
def test_one(vsan_sim, vsan_client, i):
    assert vsan_client.id_of("bench-vsan") == 10
"""


def per_test(build_dir, scope, n, cpus):
    """Seconds per test of n tests that each use vsan_sim and vsan_client, by
    pytest's own count (its start and collection included, spread over n),
    on the CPUs a test run has (cpus: not pinned as the round trips are)."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "test_many.py"), "w") as f:
            f.write(PER_TEST_MODULE % n)
        env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(build_dir, "python")), PYTHONDONTWRITEBYTECODE="1")
        out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "vsan.testing",
                              "--vsan-scope=" + scope, "test_many.py"], cwd=d, env=env,
                             preexec_fn=lambda: os.sched_setaffinity(0, cpus),
                             capture_output=True, text=True)
    out = out.stdout + out.stderr
    took = re.search(r"(\d+) passed.* in ([0-9.]+)s", out)
    if not took or int(took.group(1)) != n:
        sys.exit("the per-test module did not pass: " + out[-500:])
    return float(took.group(2)) / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    probe = os.path.join(a.build_dir, "bench", "bench_roundtrip")
    sys.path.insert(0, os.path.join(a.build_dir, "python"))
    import vsan  # noqa: E402  (from the build tree)
    from vsan.testing import Simulator  # noqa: E402

    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu(probe, "client", "0")})
    server = cpu(probe, "server")
    seed = {"vsans": [{"id": 10, "name": "bench-vsan"}], "ports": [{"port": 1, "vsan": 10}]}
    reps, batch, min_time = (1, 20, 0.001) if a.smoke else (5, 20000, 0.2)

    py, c, handled = [], [], []
    with Simulator(seed=seed) as sim:
        pin(sim.pid, server)
        with vsan.Client(name="vsan bench", runtime_dir=sim.runtime_dir) as client:
            if client.id_of("bench-vsan") != 10:
                sys.exit("the simulator does not know bench-vsan")
            python_batch(client, batch // 10)  # warm up
            for _ in range(reps):
                py.append(python_batch(client, batch))
                c.append(c_median(probe, min_time))
            sim.on("name_to_id", lambda call: None)  # the handler lets it be served
            python_batch(client, batch // 100 + 1)
            for _ in range(reps):
                handled.append(python_batch(client, batch // 10))
    tests = 20 if a.smoke else 200
    fresh = [per_test(a.build_dir, "function", tests, everywhere) for _ in range(1 if a.smoke else 3)]
    shared = [per_test(a.build_dir, "module", tests, everywhere) for _ in range(1 if a.smoke else 3)]
    json.dump({"python_s": statistics.median(py), "c_s": statistics.median(c), "python_runs": py, "c_runs": c,
               "handler_s": statistics.median(handled), "handler_runs": handled,
               "fresh_test_s": statistics.median(fresh), "shared_test_s": statistics.median(shared),
               "fresh_test_runs": fresh, "shared_test_runs": shared},
              sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
