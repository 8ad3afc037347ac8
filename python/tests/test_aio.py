"""asyncio: awaitable requests (client.aio) and `async for` over a stream,
with pytest-asyncio."""

from __future__ import annotations

import asyncio
from typing import List

import pytest

import vsan
from vsan.testing import Simulator

pytest_asyncio = pytest.importorskip("pytest_asyncio")

HANG = 30.0


@pytest.mark.asyncio
async def test_awaitable_requests_run_side_by_side(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault("name_to_id", delay_ms=300, count=1)
    slow = asyncio.ensure_future(vsan_client.aio.id_of("east"))
    # the loop goes on while the slow request waits in its thread
    assert await vsan_client.aio.state(10) is vsan.VsanState.ACTIVE
    assert not slow.done()
    assert await asyncio.wait_for(slow, HANG) == 10
    with pytest.raises(vsan.VsanNotFoundError):
        await vsan_client.aio.name_of(99)


@pytest.mark.asyncio
async def test_async_for_over_notifications(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    seen: List[object] = []
    stream = vsan_client.notifications(timeout=HANG)

    async def collect() -> None:
        async for note in stream:
            seen.append(note)
            if isinstance(note, vsan.VsanDeleted):
                break

    reader = asyncio.ensure_future(collect())
    await vsan_client.aio.fctimer(1, {10})
    vsan_sim.emit("fctimer", timer=5)
    await vsan_client.aio.remove(20)
    await asyncio.wait_for(reader, HANG)
    assert seen == [vsan.FcTimerChanged(True), vsan.VsanDeleted((20, 1, 2))]


@pytest.mark.asyncio
async def test_async_iteration_ends_with_the_stream(vsan_client: vsan.Client) -> None:
    stream = vsan_client.notifications(timeout=0.2)
    assert [note async for note in stream] == []
    closed = vsan_client.notifications(timeout=None)
    asyncio.get_running_loop().call_later(0.1, closed.close)
    assert await asyncio.wait_for(_drain(closed), HANG) == []


async def _drain(stream: vsan.Notifications) -> List[object]:
    return [note async for note in stream]


@pytest.mark.asyncio
async def test_awaiting_a_notification(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.subscribe()
    await vsan_client.aio.remove(30)
    note = await vsan_client.aio.wait_for_notification("vsan_deleted", timeout=HANG, vsan=30)
    assert isinstance(note, vsan.VsanDeleted)
    with pytest.raises(TimeoutError):
        await vsan_client.aio.wait_for_notification("iscsi_list", timeout=0.2)


def test_every_request_method_has_its_awaitable() -> None:
    local = {"close", "notifications", "aio", "iscsi_default"}
    wanted = {n for n in dir(vsan.Client) if not n.startswith("_") and callable(getattr(vsan.Client, n))} - local
    have = {n for n in dir(vsan.aio.AsyncClient) if not n.startswith("_")}
    assert wanted <= have
