"""The Simulator itself: start and its failures, the control methods, and
several simulators in one process."""

from __future__ import annotations

import os
import shutil
import tempfile
import time
from pathlib import Path
from typing import Callable

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator, SimulatorError

from conftest import alive


def test_a_bad_seed_is_reported_and_nothing_is_left(tmp_path: Path) -> None:
    sim = Simulator(seed={"vsans": [{"id": 10}]})  # a VSAN needs a name
    with pytest.raises(SimulatorError, match="name"):
        sim.start()
    assert not sim.running
    seed = tmp_path / "seed.json"
    seed.write_text("{not json")
    with pytest.raises(SimulatorError, match="seed.json"):
        Simulator(seed=seed).start()


def test_a_missing_executable(tmp_path: Path) -> None:
    with pytest.raises(SimulatorError, match="no-such-simd"):
        Simulator(executable=str(tmp_path / "no-such-simd")).start()


def test_a_killed_test_process_takes_its_simulator_along(
    pytester: pytest.Pytester, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    pidfile = tmp_path / "pid"
    # A temporary directory of this test's own: simulators that other tests
    # start meanwhile sweep the shared one and would remove the left-over
    # directory before this test looks for it.
    private_tmp = tmp_path / "tmp"
    private_tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(private_tmp))
    monkeypatch.setattr(tempfile, "tempdir", str(private_tmp))
    pytester.makepyfile(
        test_killed=f"""
import os, signal
def test_killed(vsan_sim):
    open({str(pidfile)!r}, "w").write(str(vsan_sim.pid) + " " + os.path.dirname(vsan_sim.runtime_dir))
    os.kill(os.getpid(), signal.SIGKILL)
"""
    )
    pytester.runpytest_subprocess("-p", "no:cacheprovider")
    pid_text, left = pidfile.read_text().split()
    pid = int(pid_text)
    deadline = time.monotonic() + 30
    while alive(pid) and time.monotonic() < deadline:
        pass
    assert not alive(pid), f"vsan-simd {pid} outlived the killed test process"
    # nobody was left to remove its directory: the next simulator does
    assert os.path.exists(left)
    with Simulator():
        assert not os.path.exists(left)



def test_two_simulators_in_one_process() -> None:
    with Simulator(seed={"vsans": [{"id": 1, "name": "one"}]}) as first, Simulator(
        seed={"vsans": [{"id": 2, "name": "two"}]}
    ) as second:
        assert first.runtime_dir != second.runtime_dir
        assert first.client().id_of("one") == 1
        assert second.client().id_of("two") == 2
        with pytest.raises(vsan.ManagerError):
            second.client().id_of("one")
        dirs = [os.path.dirname(first.runtime_dir), os.path.dirname(second.runtime_dir)]
    assert not any(os.path.exists(d) for d in dirs)


def test_reset_dump_faults_and_the_call_log(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.create(40, "north")
    vsan_sim.fault(Opcode.REMOVE, status=0x40190102)
    assert [f["opcode"] for f in vsan_sim.faults()] == [Opcode.REMOVE]
    assert [c["request"] for c in vsan_sim.calls()] == ["create"]
    vsan_sim.clear_calls()
    assert vsan_sim.calls() == []
    vsan_sim.clear_faults(Opcode.REMOVE)
    assert vsan_sim.faults() == []
    vsan_sim.fault(Opcode.REMOVE, status=0x40190102)
    vsan_sim.reset()
    assert vsan_sim.faults() == [] and vsan_sim.calls() == []
    assert {v["id"] for v in vsan_sim.dump()["vsans"]} == {10, 20, 30}


def test_control_refusals_and_bad_faults(vsan_sim: Simulator) -> None:
    with pytest.raises(ValueError):
        vsan_sim.fault(Opcode.CREATE)
    with pytest.raises(SimulatorError, match="emit"):
        vsan_sim.emit("no_such_kind")


def test_fctimer_set_notifies_and_is_read_back(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    stream = vsan_client.notifications(timeout=10)
    vsan_sim.fctimer_set(2, 30, 500)
    assert next(stream) == vsan.FcTimerChanged(True)
    assert vsan_client.fctimer(2, {30}).values == {30: 500}


def test_the_fixture_points_the_environment_at_the_simulator(vsan_sim: Simulator) -> None:
    assert os.environ["VSAN_RUNTIME_DIR"] == vsan_sim.runtime_dir == vsan_sim.env["VSAN_RUNTIME_DIR"]
    with vsan.Client(name="plain") as plain:
        assert plain.id_of("east") == 10


def test_a_state_file_keeps_the_database_across_runs(tmp_path: Path) -> None:
    state = tmp_path / "state.db"
    seed = {"vsans": [{"id": 1, "name": "one"}]}
    with Simulator(seed=seed, state=state) as sim:
        sim.client().create(2, "two")
    with Simulator(seed=seed, state=state) as sim:
        assert sim.client().id_of("two") == 2
    with Simulator(seed=seed) as sim:
        with pytest.raises(vsan.ManagerError):
            sim.client().id_of("two")


def test_a_long_tmpdir_gets_a_short_runtime_directory(monkeypatch: pytest.MonkeyPatch) -> None:
    base = tempfile.mkdtemp(prefix="vsan-long-", dir="/tmp")
    try:
        long_dir = os.path.join(base, "t" * (100 - len(base) - 1))
        os.mkdir(long_dir)
        assert len(long_dir) == 100
        monkeypatch.setenv("TMPDIR", long_dir)
        monkeypatch.setattr(tempfile, "tempdir", None)  # found again from TMPDIR
        for vdcs in (1, 256):
            with Simulator(seed={"vsans": [{"id": 10, "name": "east"}]}, vdcs=vdcs) as sim:
                assert 10 in sim.client(vdc=vdcs).list()
                assert len(os.path.join(sim.runtime_dir, "manager-vdc256.sock")) <= 107
                left = os.path.dirname(sim.runtime_dir)
            assert not os.path.exists(left)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_control_of_a_dead_simulator_is_a_simulator_error() -> None:
    with Simulator() as sim:
        os.kill(sim.pid, 9)
        with pytest.raises(SimulatorError, match="killed by signal 9"):
            sim.on("name_to_id", lambda call: None)
        with pytest.raises(SimulatorError, match="killed by signal 9"):
            sim.calls()


def test_calls_are_filtered_by_the_simulator(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.create(50, "fifty")
    vsan_client.create(60, "sixty")
    vsan_client.id_of("east")
    vsan_client.remove(50)
    assert [c["args"]["vsan"] for c in vsan_sim.calls("create")] == [50, 60]
    assert [c["args"] for c in vsan_sim.calls(Opcode.CREATE, vsan=60)] == [{"vsan": 60, "name": "sixty", "create_arg": 0}]
    assert [c["request"] for c in vsan_sim.calls(since=2)] == ["name_to_id", "remove"]
    assert vsan_sim.calls("create", since=2) == []
    with pytest.raises(TypeError, match="name it"):
        vsan_sim.calls(vsan=50)
    with pytest.raises(SimulatorError, match="colour"):
        vsan_sim.calls("create", colour="red")


@pytest.mark.parametrize(
    "call",
    [
        lambda sim: sim.fault("remove", status=1, match={"vsan": "50"}),
        lambda sim: sim.fault("name_to_id", status=1, match={"name": 5}),
        lambda sim: sim.wait_for_call("remove", timeout=1, vsan="50"),
        lambda sim: sim.calls("remove", vsan="50"),
    ],
    ids=["number-as-text", "text-as-number", "wait_for_call", "calls"],
)
def test_a_wrong_typed_argument_value_is_refused(vsan_sim: Simulator, call: Callable[[Simulator], object]) -> None:
    with pytest.raises(TypeError, match=r'argument "(vsan|name)" of (remove|name_to_id) is a (number|text), not a'):
        call(vsan_sim)
    assert vsan_sim.faults() == []
