"""Several threads on one client: requests run at once, with the GIL
released while they wait, every thread gets its own reply, and no lock of
the binding is waited for while holding the GIL."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Dict, List

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator

COUNT = 40
HANG = 60.0  # only a hang reaches this


@pytest.fixture
def vsan_seed() -> Dict[str, Any]:
    return {"vsans": [{"id": 100 + i, "name": f"v{i}"} for i in range(COUNT)]}


def test_threads_get_their_own_replies(vsan_client: vsan.Client) -> None:
    def ask(i: int) -> List[int]:
        return [vsan_client.id_of(f"v{(i + k) % COUNT}") - 100 for k in range(25)]

    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(ask, range(COUNT)))
    assert answers == [[(i + k) % COUNT for k in range(25)] for i in range(COUNT)]


@pytest.mark.parametrize(
    "opcode,request_name,wait",
    [
        (Opcode.STATE, "state", lambda c: c.state(100)),
        (Opcode.GLOBAL_ATTR_UPDATE, "global_attr_update", lambda c: c.global_get(1, fcoe_vdc=True)),
    ],
    ids=["sliced-wait", "library-wait"],
)
def test_a_waiting_thread_does_not_hold_the_others(
    vsan_sim: Simulator, opcode: int, request_name: str, wait: Callable[[vsan.Client], object]
) -> None:
    vsan_client = vsan_sim.client(timeout=None)
    vsan_sim.fault(opcode, no_reply=True, count=1)
    outcome: List[BaseException] = []

    def wait_forever() -> None:
        try:
            wait(vsan_client)
        except BaseException as e:  # the thread reports whatever ends it
            outcome.append(e)

    waiter = threading.Thread(target=wait_forever)
    waiter.start()
    # the simulator logs the request once it has taken it
    while waiter.is_alive() and not any(c["request"] == request_name for c in vsan_sim.calls()):
        pass
    assert not outcome, outcome
    assert [vsan_client.id_of(f"v{i}") for i in range(COUNT)] == list(range(100, 100 + COUNT))
    assert waiter.is_alive()
    vsan_client.close()  # ends the wait that no reply will end
    waiter.join()
    assert len(outcome) == 1 and isinstance(outcome[0], vsan.TransportError)


def run_at_once(count: int, work: Callable[[int], object]) -> List[object]:
    """Runs work(i) in count threads released together; fails (instead of
    hanging) when one has not ended within HANG seconds."""
    start = threading.Barrier(count)
    results: List[object] = [None] * count

    def one(i: int) -> None:
        start.wait()
        try:
            results[i] = work(i)
        except BaseException as e:  # the test reports what ended a thread
            results[i] = e

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    return results


@pytest.mark.parametrize(
    "first_call",
    [lambda c: c.notifications(timeout=0), lambda c: c.global_get(1, fcoe_vdc=True), lambda c: c.subscribe()],
    ids=["notifications", "fcoe-vdc", "subscribe"],
)
def test_first_calls_at_once_do_not_deadlock(vsan_sim: Simulator, first_call: Callable[[vsan.Client], object]) -> None:
    for _ in range(5):
        client = vsan_sim.client(timeout=None)
        results = run_at_once(8, lambda i: first_call(client))
        assert not [r for r in results if isinstance(r, BaseException)]
        client.close()


def test_many_threads_mixing_every_call(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=None)

    def work(i: int) -> List[str]:
        vsan_id, name, port, device = 1000 + i, f"t{i}", 5000 + i, f"iqn.t{i}"
        wrong: List[str] = []

        def expect(what: str, got: object, want: object) -> None:
            if got != want:
                wrong.append(f"{what}: {got!r} != {want!r}")

        client.create(vsan_id, name)
        for k in range(15):
            value = bytes([i, k])
            client.attr_set(vsan_id, 50, value)
            expect("attr_get", client.attr_get(vsan_id, 50), value)
            expect("id_of", client.id_of(name), vsan_id)
            expect("name_of", client.name_of(vsan_id), name)
            expect("state", client.state(vsan_id), vsan.VsanState.ACTIVE)
            expect("attrs", client.attrs(vsan_id)[50], value)
            expect("find", client.find(50, value), frozenset({vsan_id}))
            client.port_set(port, vsan_id)
            expect("port_show", client.port_show(port), vsan_id)
            client.trunk_set(port, {vsan_id, 1})
            expect("trunk_show", client.trunk_show(port), frozenset({1, vsan_id}))
            expect("trunk_active", client.trunk_active(port).port, port)
            client.iscsi_set(device, {vsan_id})
            expect("iscsi_get", client.iscsi_get(device).vsans, frozenset({vsan_id}))
            client.global_set(60 + i, value)
            expect("global_get", client.global_get(60 + i, fcoe_vdc=k % 2 == 0), value)
            expect("members", len(client.members(vsan_id)), 1)
            expect("trunk members", len(client.members(vsan_id, trunking=True)), 1)
            reply = client.search_update(vsan_id, {51: value, 50: None})
            expect("search_update", (reply.vsan_id, reply.attributes[51], reply.attributes[50]), (vsan_id, value, value))
            client.attr_remove(vsan_id, 51)
            expect("attr_remove", client.attr_get(vsan_id, 51), None)
            expect("global_search_update", client.global_search_update({60 + i: None})[60 + i], value)
            if vsan_id not in client.active_fc() or 60 + i not in client.global_attrs():
                wrong.append("active_fc or global_attrs")
            expect("port_active", client.port_active([port]).ports[:1], (port,))
            if vsan_id not in client.list() or not client.debug_flags():
                wrong.append("list or debug_flags")
            with client.notifications(timeout=0) as stream:
                list(stream)
            client.fctimer(1, {vsan_id})
            client.ascii()
        client.remove(vsan_id)
        expect("gone", vsan_id in client.list(), False)
        return wrong

    results = run_at_once(12, work)
    assert results == [[] for _ in results]
