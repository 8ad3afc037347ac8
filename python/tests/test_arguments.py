"""Bad arguments raise TypeError or ValueError before anything is sent,
and every bytes-like or path-like argument is taken as such."""

from __future__ import annotations

import array
import os
import pathlib
from typing import Any, Callable

import pytest

import vsan
from vsan.testing import Simulator

BIG = 65_517  # one byte more than a message carries

BAD_CALLS: list[tuple[str, Callable[[vsan.Client], object], type]] = [
    ("id-as-text", lambda c: c.create("10", "x"), TypeError),
    ("id-as-bool", lambda c: c.create(True, "x"), TypeError),
    ("id-negative", lambda c: c.create(-1, "x"), ValueError),
    ("id-past-32-bits", lambda c: c.remove(2**32), ValueError),
    ("name-as-bytes", lambda c: c.create(10, b"x"), TypeError),
    ("name-with-nul", lambda c: c.id_of("a\0b"), ValueError),
    ("name-of-a-million-bytes", lambda c: c.id_of("n" * 10**6), ValueError),
    ("name-just-too-long-for-create", lambda c: c.create(10, "n" * (BIG - 13)), ValueError),
    ("device-name-too-long", lambda c: c.iscsi_set("d" * BIG, {1}), ValueError),
    ("create-arg-float", lambda c: c.create(10, "x", 1.5), TypeError),
    ("value-empty", lambda c: c.attr_set(10, 7, b""), ValueError),
    ("value-as-text", lambda c: c.attr_set(10, 7, "blue"), TypeError),
    ("value-of-100-mb", lambda c: c.attr_set(10, 7, bytes(100 * 2**20)), ValueError),
    ("values-too-long-together", lambda c: c.search_update(10, {7: bytes(40_000), 8: bytes(40_000)}), ValueError),
    ("global-value-too-long", lambda c: c.global_set(7, bytearray(BIG)), ValueError),
    ("find-value-too-long", lambda c: c.find(7, bytes(BIG)), ValueError),
    ("value-word-negative", lambda c: c.global_set(7, -1), ValueError),
    ("attributes-not-a-mapping", lambda c: c.search_update(10, [7]), TypeError),
    ("attribute-id-as-text", lambda c: c.global_search_update({"7": None}), TypeError),
    ("find-without-value", lambda c: c.find(1, None), TypeError),
    ("vsan-past-4095", lambda c: c.fctimer(1, {4096}), ValueError),
    ("vsan-negative", lambda c: c.iscsi_set("d", [-1]), ValueError),
    ("vsans-as-text", lambda c: c.trunk_set(1, "1-10"), TypeError),
    ("vsans-not-iterable", lambda c: c.fctimer(1, 5), TypeError),
    ("vsan-as-float", lambda c: c.trunk_set(1, [1.0]), TypeError),
    ("port-id-7-bytes", lambda c: c.port_set(b"1234567", 10), ValueError),
    ("port-id-as-text", lambda c: c.port_set("eth0", 10), TypeError),
    ("ports-with-negative", lambda c: c.port_active([1, -2]), ValueError),
    ("ports-not-iterable", lambda c: c.port_active(3), TypeError),
    ("ports-too-many", lambda c: c.port_active(range(20_000)), ValueError),
    ("device-none", lambda c: c.iscsi_get(None), TypeError),
    ("list-word-negative", lambda c: c.iscsi_set("d", {1}, list_word=-1), ValueError),
    ("notification-timeout-negative", lambda c: c.notifications(timeout=-1), ValueError),
    ("notification-kind-unknown", lambda c: c.wait_for_notification("vsan_gone"), ValueError),
]


@pytest.mark.parametrize("call,error", [pytest.param(f, e, id=n) for n, f, e in BAD_CALLS])
def test_bad_arguments_send_nothing(
    vsan_sim: Simulator, vsan_client: vsan.Client, call: Callable[[vsan.Client], object], error: type
) -> None:
    with pytest.raises(error):
        call(vsan_client)
    assert vsan_sim.calls() == []


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"vdc": 0}, ValueError),
        ({"vdc": 257}, ValueError),
        ({"timeout": 0}, ValueError),
        ({"timeout": 0.0}, ValueError),
        ({"timeout": -1.0}, ValueError),
        ({"timeout": float("nan")}, ValueError),
        ({"timeout": float("inf")}, ValueError),
        ({"timeout": "5"}, TypeError),
        ({"name": 5}, TypeError),
        ({"name": "a\0"}, ValueError),
        ({"runtime_dir": 5}, TypeError),
    ],
)
def test_bad_client_arguments_bind_nothing(vsan_sim: Simulator, kwargs: dict[str, Any], error: type) -> None:
    kwargs.setdefault("runtime_dir", vsan_sim.runtime_dir)
    with pytest.raises(error):
        vsan.Client(**kwargs)


def test_a_path_like_runtime_dir(vsan_sim: Simulator) -> None:
    with vsan.Client(runtime_dir=pathlib.Path(vsan_sim.runtime_dir), timeout=10) as client:
        assert client.runtime_dir == vsan_sim.runtime_dir
        assert client.list() == frozenset({10, 20, 30})


@pytest.mark.parametrize("as_bytes", [True, False], ids=["bytes", "str"])
def test_a_runtime_dir_whose_name_is_not_utf8(tmp_path: pathlib.Path, as_bytes: bool) -> None:
    # A path as open() takes it; this one is missing, so the bind fails and says where.
    missing = os.path.join(os.fsencode(tmp_path), b"run-\xff")
    with pytest.raises(vsan.TransportError, match="runtime directory .*run-"):
        vsan.Client(runtime_dir=missing if as_bytes else os.fsdecode(missing), timeout=1)


REPLY = bytes.fromhex("00000000 0000000a")


@pytest.mark.parametrize(
    "data",
    [REPLY, bytearray(REPLY), memoryview(REPLY), memoryview(b"\0" + REPLY)[1:], array.array("B", REPLY),
     memoryview(REPLY).cast("I")],
    ids=["bytes", "bytearray", "memoryview", "sliced-view", "array", "view-of-words"],
)
def test_any_buffer_decodes(data: Any) -> None:
    assert vsan.decode_reply(109, data) == 10
    assert vsan.decode_reply("name_to_id", data) == 10


def test_a_value_of_any_buffer_is_sent_as_its_bytes(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.attr_set(10, 7, memoryview(b"abcd")[::2])
    vsan_client.attr_set(10, 8, array.array("B", b"xyz"))
    assert vsan_client.attr_get(10, 7) == b"ac"
    assert vsan_client.attr_get(10, 8) == b"xyz"


def test_a_value_that_just_fits_is_sent(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    with pytest.raises(vsan.AttrSpaceFullError):  # the manager's limit, not the binding's
        vsan_client.attr_set(10, 7, bytes(65_516 - 8 - 8))


def test_a_control_request_with_a_nul_is_refused(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    # Cut at the NUL it would be a reset of the whole database.
    vsan_client.remove(30)
    with pytest.raises(ValueError, match="NUL"):
        vsan_client.sim_control('{"op": "reset"}\0 and more')
    assert 30 not in vsan_client.list()


def test_a_control_request_too_long_for_one_message_is_refused_before_sending(vsan_sim: Simulator) -> None:
    with pytest.raises(ValueError, match="one message carries at most 65516"):
        vsan_sim.emit("iscsi_list", payload=bytes(40_000))  # 80,000 hex digits
    assert vsan_sim.emit("iscsi_list", payload=bytes(20_000)) == 0
