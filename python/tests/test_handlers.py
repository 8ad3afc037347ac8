"""Scripted answers (Simulator.on) and precise faults (match, skip,
count, by request name)."""

from __future__ import annotations

import array
import struct
import threading
from typing import List

import pytest

import vsan
from vsan.testing import Call, HandlerError, Simulator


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


def test_a_payload_too_long_for_one_control_message_fails_the_request_at_once(
    vsan_sim: Simulator, vsan_client: vsan.Client
) -> None:
    vsan_sim.on("name_to_id", lambda call: bytes(40000), timeout=60)
    with pytest.raises(vsan.HandlerFailedError):
        vsan_client.id_of("east")  # not after the handler's limit of a minute
    call = vsan_sim.calls()[-1]
    assert call["handler"] == "fail"
    assert "one message carries at most" in call["error"]


def test_a_handler_that_raises_fails_the_request(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    def broken(call: Call) -> None:
        raise RuntimeError("scripted failure")

    vsan_sim.on("state", broken)
    with pytest.raises(vsan.HandlerFailedError) as raised:
        vsan_client.state(10)
    assert raised.value.request == "state"
    assert vsan_sim.calls()[-1]["handler"] == "fail"
    assert "scripted failure" in vsan_sim.handler_errors[-1]
    with pytest.raises(HandlerError, match="the handler of state raised RuntimeError: scripted failure"):
        vsan_sim.check_handlers()  # else the test fails with it
    vsan_sim.check_handlers()  # taken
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


# ---- handlers at once ----------------------------------------------------------------


def test_a_handler_may_wait_for_a_request_another_handler_answers(
    vsan_sim: Simulator, vsan_client: vsan.Client
) -> None:
    inner = vsan_sim.client(name="inside the handler")
    vsan_sim.on("name_to_id", lambda call: struct.pack(">II", 0, 40))
    vsan_sim.on("state", lambda call: None if inner.id_of("south") == 40 else "vsan_not_found")
    assert vsan_client.state(10) is vsan.VsanState.ACTIVE
    assert [c.get("handler") for c in vsan_sim.calls()] == ["payload", "serve"]


def test_handled_requests_run_at_once(vsan_sim: Simulator) -> None:
    # Every handler waits until all eight are in a handler together: one at a time, the barrier breaks.
    together = threading.Barrier(8)

    def meet(call: Call) -> None:
        together.wait(timeout=20)

    vsan_sim.on("name_to_id", meet)
    clients = [vsan_sim.client(name=f"client {i}") for i in range(8)]
    found: List[int] = []
    threads = [threading.Thread(target=lambda c=c: found.append(c.id_of("east"))) for c in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert found == [10] * 8 and vsan_sim.handler_errors == []


def test_stopping_does_not_wait_for_a_stuck_handler() -> None:
    entered, release = threading.Event(), threading.Event()
    seen: List[Call] = []

    def stuck(call: Call) -> None:
        seen.append(call)
        entered.set()
        release.wait(60)

    sim = Simulator(seed={"vsans": [{"id": 10, "name": "east"}]})
    with sim:
        client = sim.client(timeout=None)
        sim.on("name_to_id", stuck)
        asking = threading.Thread(target=lambda: pytest.raises(vsan.VsanError, client.id_of, "east"), daemon=True)
        asking.start()
        assert entered.wait(30)
    # Stopped while the handler still waits: it was cancelled, not waited for.
    assert not release.is_set() and seen[0].cancelled.is_set()
    asking.join(30)
    assert not asking.is_alive()
    release.set()


def test_reset_cancels_the_calls_still_in_handlers(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    entered = threading.Event()
    seen: List[Call] = []

    def waits(call: Call) -> None:
        seen.append(call)
        entered.set()
        call.cancelled.wait(60)
        raise RuntimeError("an answer nobody wants")

    vsan_sim.on("ascii", waits)
    asking = threading.Thread(target=lambda: pytest.raises(vsan.HandlerFailedError, vsan_client.ascii))
    asking.start()
    assert entered.wait(30)
    vsan_sim.reset()
    asking.join(30)
    assert seen[0].cancelled.is_set()
    vsan_sim.on("ascii", lambda call: None)
    assert vsan_client.ascii() == "vsan 10 east\n"
    assert vsan_sim.handler_errors == []  # what the cancelled call raised is not this test's
    vsan_sim.check_handlers()


def test_a_fault_for_one_client(vsan_sim: Simulator) -> None:
    daemon, other = vsan_sim.client(name="daemon"), vsan_sim.client(name="other")
    vsan_sim.fault("name_to_id", status="vsan_not_found", session="daemon")
    assert other.id_of("east") == 10
    with pytest.raises(vsan.VsanNotFoundError):
        daemon.id_of("east")
    assert vsan_sim.faults()[0]["session"] == "daemon"
