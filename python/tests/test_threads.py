"""Several threads on one client: requests run at once, with the GIL
released while they wait, and every thread gets its own reply."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Dict, List

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator

COUNT = 40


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
