"""Notifications: each kind decoded from what the simulator sends, the
stream's end at its timeout, several subscribers, and asyncio."""

from __future__ import annotations

import asyncio
from typing import Any

import pytest

import vsan
from vsan import VsanState
from vsan.testing import Simulator

from conftest import DEVICE


def emitted(sim: Simulator, client: vsan.Client, kind: str, **fields: Any) -> object:
    stream = client.notifications(timeout=10)
    assert sim.emit(kind, **fields) == 1
    return next(stream)


def test_vsan_deleted(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    assert emitted(vsan_sim, vsan_client, "vsan_deleted", words=[1, 2, 3]) == vsan.VsanDeleted((1, 2, 3))


def test_removing_a_vsan_notifies_it(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    expected = emitted(vsan_sim, vsan_client, "vsan_deleted", vsan=20)
    with vsan_client.notifications(timeout=10) as stream:
        vsan_client.remove(20)
        assert expected in stream


@pytest.mark.parametrize("timer,has_value", [(0xFFFFFFFF, False), (0, True), (2000, True)])
def test_fctimer(vsan_sim: Simulator, vsan_client: vsan.Client, timer: int, has_value: bool) -> None:
    assert emitted(vsan_sim, vsan_client, "fctimer", timer=timer) == vsan.FcTimerChanged(has_value)


def test_range_config_carries_the_vsans_attributes(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    note = emitted(vsan_sim, vsan_client, "range_config", vsan=10)
    assert isinstance(note, vsan.RangeConfigChange)
    assert note.is_range == 0 and note.info_words is not None
    assert note.state is VsanState.ACTIVE and note.media_type is vsan.MediaType.FC
    assert note.attributes[7] == b"blue"
    assert set(note.attribute_ids) >= {1, 2, 7}


def test_iscsi_list(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    note = emitted(vsan_sim, vsan_client, "iscsi_list", name=DEVICE)
    assert note == vsan.IscsiListChanged(DEVICE, 7, frozenset({10, 20}))


def test_a_malformed_notification_raises_and_the_stream_goes_on(
    vsan_sim: Simulator, vsan_client: vsan.Client
) -> None:
    stream = vsan_client.notifications(timeout=10)
    vsan_sim.emit("fctimer", payload=bytes(3))
    vsan_sim.emit("fctimer", timer=1)
    with pytest.raises(vsan.FailureError):
        next(stream)
    assert next(stream) == vsan.FcTimerChanged(True)


def test_the_stream_ends_at_its_timeout(vsan_client: vsan.Client) -> None:
    assert list(vsan_client.notifications(timeout=0.1)) == []
    with vsan_client.notifications() as stream:
        assert stream.poll() is None
        assert stream.wait(0.05) is None
    assert list(stream) == []  # closed by the with block


def test_every_subscriber_gets_it(vsan_sim: Simulator) -> None:
    clients = [vsan_sim.client(f"subscriber {i}") for i in range(3)]
    streams = [c.notifications(timeout=10) for c in clients]
    assert vsan_sim.emit("vsan_deleted", words=[4, 5, 6]) == 3
    assert [next(s) for s in streams] == [vsan.VsanDeleted((4, 5, 6))] * 3


def test_asyncio_through_the_descriptor(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    async def first_notification() -> object:
        loop = asyncio.get_running_loop()
        queue: asyncio.Queue[object] = asyncio.Queue()
        stream = vsan_client.notifications()

        def readable() -> None:
            while (note := stream.poll()) is not None:
                queue.put_nowait(note)

        loop.add_reader(stream.fileno(), readable)
        try:
            vsan_sim.emit("fctimer", timer=0xFFFFFFFF)
            return await asyncio.wait_for(queue.get(), 10)
        finally:
            loop.remove_reader(stream.fileno())

    assert asyncio.run(first_notification()) == vsan.FcTimerChanged(False)
