"""Bad arguments raise TypeError or ValueError before anything is sent."""

from __future__ import annotations

from typing import Any, Callable

import pytest

import vsan
from vsan.testing import Simulator

BAD_CALLS: list[tuple[str, Callable[[vsan.Client], object], type]] = [
    ("id-as-text", lambda c: c.create("10", "x"), TypeError),
    ("id-as-bool", lambda c: c.create(True, "x"), TypeError),
    ("id-negative", lambda c: c.create(-1, "x"), ValueError),
    ("id-past-32-bits", lambda c: c.remove(2**32), ValueError),
    ("name-as-bytes", lambda c: c.create(10, b"x"), TypeError),
    ("name-with-nul", lambda c: c.id_of("a\0b"), ValueError),
    ("create-arg-float", lambda c: c.create(10, "x", 1.5), TypeError),
    ("value-empty", lambda c: c.attr_set(10, 7, b""), ValueError),
    ("value-as-text", lambda c: c.attr_set(10, 7, "blue"), TypeError),
    ("value-not-contiguous", lambda c: c.attr_set(10, 7, memoryview(b"abcd")[::2]), TypeError),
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
    ("device-none", lambda c: c.iscsi_get(None), TypeError),
    ("list-word-negative", lambda c: c.iscsi_set("d", {1}, list_word=-1), ValueError),
    ("notification-timeout-negative", lambda c: c.notifications(timeout=-1), ValueError),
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
        ({"timeout": -1.0}, ValueError),
        ({"timeout": float("nan")}, ValueError),
        ({"name": 5}, TypeError),
        ({"name": "a\0"}, ValueError),
    ],
)
def test_bad_client_arguments_bind_nothing(vsan_sim: Simulator, kwargs: dict[str, Any], error: type) -> None:
    with pytest.raises(error):
        vsan.Client(runtime_dir=vsan_sim.runtime_dir, **kwargs)
