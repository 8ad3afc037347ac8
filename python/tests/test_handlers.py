"""Scripted answers (Simulator.on) and precise faults (match, skip,
count, by request name)."""

from __future__ import annotations

import array
import struct
import threading
from typing import List

import pytest

import vsan
from vsan.testing import Call, Simulator


def test_a_handler_sees_the_call_and_can_let_it_be_served(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    seen: List[Call] = []
    vsan_sim.on("name_to_id", lambda call: seen.append(call))
    assert vsan_client.id_of("east") == 10
    [call] = seen
    assert (call.request, call.opcode, call.args) == ("name_to_id", 109, {"name": "east"})
    assert call.payload.endswith(b"east\0")
    assert vsan_sim.calls()[-1]["handler"] == "serve"


def test_a_handler_answers_a_status_or_raw_bytes(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.on("remove", lambda call: vsan.status.VSAN_NOT_FOUND if call.args["vsan"] == 10 else None)
    vsan_sim.on("port", lambda call: struct.pack(">II", 0, 4000 + call.args["port"]))
    vsan_sim.on("create", lambda call: "name_in_use")
    vsan_sim.on("name_to_id", lambda call: array.array("B", struct.pack(">II", 0, 40)))  # any buffer
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.remove(10)
    vsan_client.remove(20)  # served: the database changes
    assert vsan_client.port_show(7) == 4007
    with pytest.raises(vsan.NameInUseError):
        vsan_client.create(50, "fifty")
    assert vsan_client.id_of("south") == 40
    assert [c.get("handler") for c in vsan_sim.calls()] == ["status", "serve", "payload", "status", "payload"]
    assert [v["id"] for v in vsan_sim.dump()["vsans"]] == [10, 30]


def test_a_handler_that_raises_fails_the_request(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    def broken(call: Call) -> None:
        raise RuntimeError("scripted failure")

    vsan_sim.on("state", broken)
    with pytest.raises(vsan.HandlerFailedError) as raised:
        vsan_client.state(10)
    assert raised.value.request == "state"
    assert vsan_sim.calls()[-1]["handler"] == "fail"
    assert "scripted failure" in vsan_sim.handler_errors[-1]
    vsan_sim.on("state", None)
    assert vsan_client.state(10) is vsan.VsanState.ACTIVE


def test_a_handler_that_does_not_answer_in_time(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    release = threading.Event()
    vsan_sim.on("ascii", lambda call: release.wait(30) and None, timeout=0.2)
    with pytest.raises(vsan.HandlerFailedError):
        vsan_client.ascii()
    release.set()
    assert vsan_sim.wait_for_call("ascii", timeout=10)["handler"] == "timeout"


def test_a_handler_may_call_back_into_the_simulator(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    other = vsan_sim.client(name="inside the handler")
    looked_up: List[int] = []

    def find(call: Call) -> None:
        looked_up.append(other.id_of("east"))  # another request, another client
        looked_up.append(len(vsan_sim.dump()["vsans"]))  # the control interface
        return None

    vsan_sim.on("find", find)
    assert vsan_client.list() == {10, 20, 30}
    assert looked_up == [10, 3]


def test_reset_drops_the_handlers_and_what_they_raised(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    def broken(call: Call) -> None:
        raise RuntimeError("an earlier test's handler")

    vsan_sim.on("remove", broken)
    with pytest.raises(vsan.HandlerFailedError):
        vsan_client.remove(10)
    vsan_sim.reset()
    assert vsan_sim.handler_errors == []  # a shared simulator's next test does not report them
    vsan_client.remove(10)


def test_an_unknown_request_name_is_refused(vsan_sim: Simulator) -> None:
    with pytest.raises(ValueError, match="unknown request 'lookup'.*name_to_id"):
        vsan_sim.on("lookup", lambda call: None)
    with pytest.raises(ValueError):
        vsan_sim.fault("lookup", status=1)


# ---- precise faults -------------------------------------------------------------------


def test_a_fault_that_matches_arguments(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault("remove", status="vsan_exists", match={"vsan": 20})
    vsan_client.remove(10)
    with pytest.raises(vsan.VsanExistsError):
        vsan_client.remove(20)
    faulted = vsan_sim.calls()[-1]
    assert faulted["args"] == {"vsan": 20} and faulted["status"] == vsan.status.VSAN_EXISTS
    [fault] = vsan_sim.faults()
    assert fault["request"] == "remove" and fault["match"] == {"vsan": 20}


def test_a_fault_that_skips_the_first_calls(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault("name_to_id", status=vsan.status.VSAN_NOT_FOUND, skip=2, count=1)
    assert [vsan_client.id_of("east") for _ in range(2)] == [10, 10]
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("east")
    assert vsan_client.id_of("east") == 10
    assert [c["args"] for c in vsan_sim.calls()] == [{"name": "east"}] * 4


def test_a_fault_with_an_unknown_argument_is_refused(vsan_sim: Simulator) -> None:
    with pytest.raises(Exception, match="colour"):
        vsan_sim.fault("remove", status=1, match={"colour": "red"})


def test_faults_cleared_by_request_name(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault("remove", no_reply=True)
    vsan_sim.fault("create", status=1)
    vsan_sim.clear_faults("remove")
    assert [f["request"] for f in vsan_sim.faults()] == ["create"]
    vsan_client.remove(10)
