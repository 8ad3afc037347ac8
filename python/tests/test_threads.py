"""Several threads on one client: requests run at once, with the GIL
released while they wait, and every thread gets its own reply."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List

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


def test_a_waiting_thread_does_not_hold_the_others(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.STATE, no_reply=True, count=1)
    outcome: List[BaseException] = []

    def wait_forever() -> None:
        try:
            vsan_client.state(100)
        except BaseException as e:  # noqa: B036 - the thread reports whatever ends it
            outcome.append(e)

    waiter = threading.Thread(target=wait_forever)
    waiter.start()
    while not any(c["request"] == "state" for c in vsan_sim.calls()):
        pass  # the simulator logs the request once it has taken it
    assert [vsan_client.id_of(f"v{i}") for i in range(COUNT)] == list(range(100, 100 + COUNT))
    assert waiter.is_alive()
    vsan_client.close()  # ends the wait that no reply will end
    waiter.join()
    assert len(outcome) == 1 and isinstance(outcome[0], vsan.TransportError)
