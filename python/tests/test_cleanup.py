"""The fixtures leave nothing behind: no process and no runtime directory,
also when the test using them fails or is interrupted."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

from conftest import alive

INNER = """
import json, os
import pytest

def record(sim):
    with open(os.environ["RECORD"], "a") as f:
        f.write(json.dumps({"pid": sim.pid, "dir": os.path.dirname(sim.runtime_dir)}) + "\\n")

def test_fails(vsan_sim, vsan_client):
    record(vsan_sim)
    vsan_client.create(10, "east")
    assert False, "the inner test fails"

@pytest.mark.vsan_seed({"vsans": [{"id": 5, "name": "five"}]})
def test_raises(vsan_sim, vsan_client):
    record(vsan_sim)
    assert vsan_client.id_of("five") == 5
    raise RuntimeError("an error in the inner test")

def test_interrupted(vsan_sim):
    record(vsan_sim)
    raise KeyboardInterrupt
"""



def test_failing_tests_leave_nothing_behind(pytester: pytest.Pytester, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    record = tmp_path / "record"
    monkeypatch.setenv("RECORD", str(record))
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider")
    result.assert_outcomes(failed=2)  # the interrupt stops the session before a third outcome
    runs = [json.loads(line) for line in record.read_text().splitlines()]
    assert len(runs) == 3
    for run in runs:
        assert not alive(run["pid"]), f"vsan-simd {run['pid']} still runs"
        assert not os.path.exists(run["dir"]), f"{run['dir']} is left behind"


NAMED = """
pytest_plugins = ["vsan.testing"]

def test_three_lines(vsan_sim, vsan_client):
    vsan_client.create(10, "east")
    assert vsan_sim.calls()[-1]["request"] == "create"
"""


@pytest.mark.parametrize("autoload", ["1", ""], ids=["named-only", "entry-point-too"])
def test_the_plugin_by_its_name(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch, autoload: str) -> None:
    monkeypatch.setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", autoload)
    pytester.makepyfile(test_named=NAMED)
    pytester.runpytest_subprocess("-p", "no:cacheprovider").assert_outcomes(passed=1)
