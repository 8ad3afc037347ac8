"""A pytest module for code that talks to the VSAN manager: copy it next to
your tests and change the seed and the requests.

Each test gets a fresh simulator (the vsan_sim fixture) seeded from
vsan_seed or a vsan_seed marker (a dict, a seed file or a template's
name), and a client bound to it (vsan_client).  The simulator keeps a
call log of every request it served, takes faults to inject, answers
requests the way a handler of the test says, and sends notifications on
demand; it is stopped after each test, whatever happens.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional

import pytest

import vsan
from vsan.testing import Call, Reply, Simulator, reply, serve, status

# With the vsan package installed pytest loads the plugin by itself; this
# line names it for setups where the entry point is not installed.
pytest_plugins = ["vsan.testing"]


@pytest.fixture
def vsan_seed() -> Dict[str, Any]:
    """The database every test of this module starts from."""
    return {
        "vsans": [
            {"id": 10, "name": "fabric-east"},
            {"id": 20, "name": "fabric-west", "state": 2},
        ],
        "ports": [{"port": 7, "vsan": 10}],
    }


def test_a_lookup_is_one_request(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.id_of("fabric-east") == 10
    [call] = vsan_sim.calls()
    assert call["request"] == "name_to_id" and call["args"] == {"name": "fabric-east"}


def test_create_is_in_the_database(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.create(30, "fabric-north")
    assert vsan_client.is_active(30)
    names = {v["id"]: v["name"] for v in vsan_sim.dump()["vsans"]}
    assert names == {10: "fabric-east", 20: "fabric-west", 30: "fabric-north"}


@pytest.mark.vsan_seed({})
def test_an_empty_database_by_marker(vsan_client: vsan.Client) -> None:
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("fabric-east")


def test_an_injected_fault_raises(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault("port_update", status="vsan_not_found", match={"vsan": 20}, count=1)
    with pytest.raises(vsan.VsanNotFoundError) as refused:
        vsan_client.port_set(7, 20)
    assert refused.value.status == vsan.status.VSAN_NOT_FOUND
    assert vsan_client.port_show(7) == 10  # the fault answered; nothing changed


def test_a_scripted_answer(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    asked: List[str] = []

    def lookup(call: Call) -> Optional[Reply]:
        asked.append(call.args["name"])
        if call.args["name"] == "fabric-south":
            return reply.name_to_id(vsan=40)  # the reply, built by the simulator
        return None  # the simulator answers as usual

    vsan_sim.on("name_to_id", lookup)
    assert vsan_client.id_of("fabric-south") == 40
    assert vsan_client.id_of("fabric-east") == 10
    assert asked == ["fabric-south", "fabric-east"]
    assert [c["handler"] for c in vsan_sim.calls()] == ["payload", "serve"]


def test_an_expectation(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    # The first lookup is refused, the second served; verified after the test.
    vsan_sim.expect("name_to_id", name="fabric-east", times=2, answers=[status("vsan_not_found")], then=serve())
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("fabric-east")
    assert vsan_client.id_of("fabric-east") == 10


@pytest.mark.vsan_seed("two_fabrics")
def test_a_template(vsan_client: vsan.Client) -> None:
    assert vsan_client.id_of("fabric-b") == 20
    assert 10 in vsan_client.trunk_show(67108864)


def test_a_removal_is_notified(vsan_client: vsan.Client) -> None:
    vsan_client.subscribe()
    vsan_client.remove(20)
    note = vsan_client.wait_for_notification("vsan_deleted", timeout=10, vsan=20)
    assert isinstance(note, vsan.VsanDeleted)


def test_a_notification_sent_by_the_test(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    stream = vsan_client.notifications(timeout=10)
    assert vsan_sim.emit("fctimer", timer=0xFFFFFFFF) == 1
    assert next(stream) == vsan.FcTimerChanged(has_value=False)
