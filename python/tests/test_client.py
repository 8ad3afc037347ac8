"""Every Client method against a seeded simulator: the value it returns,
the request the simulator logged, and what changed in its database."""

from __future__ import annotations

from typing import Any, Callable

import pytest

import vsan
from vsan import Attr, VsanState, be32
from vsan.testing import Simulator

from conftest import DEVICE


def last_call(sim: Simulator) -> dict[str, Any]:
    calls = sim.calls()
    assert calls, "the simulator logged no request"
    return calls[-1]


# (what the test calls, the request the simulator must log)
REQUESTS: list[tuple[str, Callable[[vsan.Client], object], str]] = [
    ("create", lambda c: c.create(40, "north", 3), "create"),
    ("remove", lambda c: c.remove(30), "remove"),
    ("id_of", lambda c: c.id_of("east"), "name_to_id"),
    ("name_of", lambda c: c.name_of(10), "attr_update"),
    ("state", lambda c: c.state(10), "state"),
    ("is_active", lambda c: c.is_active(10), "state"),
    ("attr_get", lambda c: c.attr_get(10, 7), "attr_update"),
    ("attr_set", lambda c: c.attr_set(10, 8, b"xy"), "attr_update"),
    ("attrs", lambda c: c.attrs(10), "attr_update"),
    ("search_update", lambda c: c.search_update(10, {7: None}), "attr_update"),
    ("attr_remove", lambda c: c.attr_remove(10, 7), "attr_remove"),
    ("global_get", lambda c: c.global_get(5), "global_attr_update"),
    ("global_set", lambda c: c.global_set(6, b"g"), "global_attr_update"),
    ("global_attrs", lambda c: c.global_attrs(), "global_attr_update"),
    ("global_search_update", lambda c: c.global_search_update({5: None}), "global_attr_update"),
    ("global_get_vdc_form", lambda c: c.global_get(5, fcoe_vdc=True), "global_attr_update"),
    ("find", lambda c: c.find(Attr.STATE, 1), "find"),
    ("list", lambda c: c.list(), "find"),
    ("active_fc", lambda c: c.active_fc(), "find"),
    ("fctimer", lambda c: c.fctimer(1, {10}), "fctimer"),
    ("port_show", lambda c: c.port_show(1), "port"),
    ("port_active", lambda c: c.port_active([1, 2]), "port_active"),
    ("port_set", lambda c: c.port_set(1, 20), "port_update"),
    ("trunk_show", lambda c: c.trunk_show(1), "trunk"),
    ("trunk_active", lambda c: c.trunk_active(1), "trunk_active"),
    ("trunk_set", lambda c: c.trunk_set(1, {10}), "trunk_update"),
    ("members", lambda c: c.members(10), "members"),
    ("trunk_members", lambda c: c.members(10, trunking=True), "trunk_members"),
    ("iscsi_get", lambda c: c.iscsi_get(DEVICE), "iscsi_get"),
    ("iscsi_set", lambda c: c.iscsi_set(DEVICE, {10}), "iscsi_set"),
    ("debug_flags", lambda c: c.debug_flags(), "debug_flags"),
    ("ascii", lambda c: c.ascii(), "ascii"),
]


@pytest.mark.parametrize("call,request_name", [pytest.param(f, r, id=n) for n, f, r in REQUESTS])
def test_each_method_sends_its_request(
    vsan_sim: Simulator, vsan_client: vsan.Client, call: Callable[[vsan.Client], object], request_name: str
) -> None:
    call(vsan_client)
    logged = last_call(vsan_sim)
    assert logged["request"] == request_name
    assert logged["status"] == 0
    assert logged["session"] == "vsan_client"


def test_lifecycle(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.create(40, "north", create_arg=3)
    assert last_call(vsan_sim)["args"] == {"vsan": 40, "name": "north", "create_arg": 3}
    assert vsan_client.id_of("north") == 40
    assert vsan_client.state(40) is VsanState.ACTIVE and vsan_client.is_active(40)
    assert vsan_client.state(20) is VsanState.SUSPENDED and not vsan_client.is_active(20)
    vsan_client.remove(40)
    assert 40 not in {v["id"] for v in vsan_sim.dump()["vsans"]}
    with pytest.raises(vsan.ManagerError):
        vsan_client.id_of("north")
    with pytest.raises(vsan.ManagerError):
        vsan_client.create(10, "again")


def test_name_of(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.name_of(10) == "east"
    vsan_client.create(40, "n\u00f6rd")
    assert vsan_client.name_of(40) == "n\u00f6rd"
    assert last_call(vsan_sim)["args"] == {"vsan": 40, "attrs": [{"id": 4, "value": ""}]}
    with pytest.raises(vsan.ManagerError) as missing:
        vsan_client.name_of(99)
    assert missing.value.status == 0x40190102
    # a manager whose answer does not carry the name
    vsan_sim.fault(vsan.Opcode.ATTR_UPDATE, status=0, count=1)
    with pytest.raises(vsan.NotFoundError):
        vsan_client.name_of(10)


def test_vsan_attributes(vsan_client: vsan.Client) -> None:
    assert vsan_client.attr_get(10, 7) == b"blue"
    assert vsan_client.attr_get(10, 99) is None
    assert vsan_client.attr_get(10, Attr.STATE) == be32(VsanState.ACTIVE)
    vsan_client.attr_set(10, 8, b"xy")
    vsan_client.attr_set(10, 9, 0x01020304)
    vsan_client.attr_set(10, 11, memoryview(bytearray(b"mv")))
    assert vsan_client.attr_get(10, 8) == b"xy" and vsan_client.attr_get(10, 9) == b"\1\2\3\4"
    assert vsan_client.attr_get(10, 11) == b"mv"
    every = vsan_client.attrs(10)
    assert {7: b"blue", 8: b"xy", Attr.MEDIA_TYPE: be32(vsan.MediaType.FC)}.items() <= every.items()
    reply = vsan_client.search_update(10, {7: None, 8: b"zz", 99: None})
    assert reply.vsan_id == 10
    assert reply.attributes[7] == b"blue" and reply.attributes[8] == b"zz" and 99 not in reply.attributes
    vsan_client.attr_remove(10, 7)
    assert vsan_client.attr_get(10, 7) is None
    with pytest.raises(vsan.ManagerError):
        vsan_client.attr_remove(10, 7)


def test_global_attributes(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.global_get(5) == be32(9)
    assert vsan_client.global_get(6) is None
    vsan_client.global_set(6, b"g")
    assert vsan_client.global_attrs() == {5: be32(9), 6: b"g"}
    assert vsan_client.global_search_update({5: 10, 6: None}) == {5: be32(10), 6: b"g"}
    assert vsan_sim.dump()["globals"]["1"]["5"] == {"u32": 10}
    # the VDC-addressed form reaches the same manager through the library's own exchange
    vsan_client.global_set(6, b"h", fcoe_vdc=True)
    assert vsan_client.global_get(6, fcoe_vdc=True) == b"h"
    assert vsan_client.global_search_update({6: None}, fcoe_vdc=True) == {6: b"h"}
    assert vsan_client.global_attrs(fcoe_vdc=True) == vsan_client.global_attrs()


def test_queries(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.find(Attr.STATE, VsanState.ACTIVE) == {10, 30}
    assert vsan_client.find(7, b"blue") == {10}
    assert vsan_client.find(7, b"red") == frozenset()
    assert vsan_client.list() == {10, 20, 30}
    vsan_sim.clear_calls()
    assert vsan_client.active_fc() == {10}
    assert [c["request"] for c in vsan_sim.calls()] == ["find", "find"]


def test_fctimer(vsan_client: vsan.Client) -> None:
    values = vsan_client.fctimer(1, range(10, 21))
    assert values.selector == 1
    assert values.values[10] == 2000


def test_ports(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.port_show(1) == 10
    active = vsan_client.port_active([1, 2])
    assert isinstance(active, vsan.PortActive)
    vsan_client.port_set(1, 20)
    assert vsan_client.port_show(1) == 20
    vsan_client.port_set(bytes([0, 0, 0, 2, 0, 0, 0, 0]), 10)
    assert vsan_client.port_show(2) == 10
    with pytest.raises(vsan.ManagerError):
        vsan_client.port_show(99)


def test_trunks(vsan_client: vsan.Client) -> None:
    assert vsan_client.trunk_show(1) == {10, 20}
    active = vsan_client.trunk_active(1)
    assert active == vsan.TrunkActive(1, frozenset({10}))  # VSAN 20 is suspended
    vsan_client.trunk_set(1, range(10, 12), trunking_arg=5)
    assert vsan_client.trunk_show(1) == {10, 11}


def test_members(vsan_client: vsan.Client) -> None:
    plain = vsan_client.members(10)
    assert all(isinstance(m, bytes) and len(m) == 8 for m in plain)
    assert len(plain) == 1
    assert len(vsan_client.members(10, trunking=True)) == 1


def test_iscsi(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert vsan_client.iscsi_get(DEVICE) == vsan.IscsiList(DEVICE, frozenset({10, 20}))
    vsan_client.iscsi_set(DEVICE, {10, 30}, list_word=5)
    assert vsan_client.iscsi_get(DEVICE).vsans == {10, 30}
    assert vsan.Client.iscsi_default() == {1}


def test_texts(vsan_client: vsan.Client) -> None:
    assert vsan_client.debug_flags() == "flags: on\n"
    assert vsan_client.ascii() == "vsan 10 east\n"


def test_a_client_of_another_vdc() -> None:
    with Simulator(seed={"globals": {"2": {"5": {"u32": 2}}}}, vdcs=2) as sim:
        with sim.client(vdc=2) as client:
            assert client.global_get(5) == be32(2)
            assert client.global_get(5, fcoe_vdc=True) == be32(2)
        assert [c["vdc"] for c in sim.calls()] == [2, 2]


def test_a_closed_client_refuses_requests(vsan_sim: Simulator) -> None:
    client = vsan_sim.client()
    client.close()
    client.close()
    assert client.closed
    with pytest.raises(vsan.TransportError):
        client.id_of("east")


def test_no_manager_is_a_transport_error(tmp_path: Any) -> None:
    empty = tmp_path / "run"
    empty.mkdir(mode=0o700)
    with pytest.raises(vsan.TransportError, match=str(empty)):
        vsan.Client(runtime_dir=str(empty))
