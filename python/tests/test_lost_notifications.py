"""Lost notifications: a stream raises NotificationsLost for whatever the
session lost since its last read, even when a request connected the
session again before the stream read; it raises once, never hands out
what came after the loss before it, and goes on."""

from __future__ import annotations

import pytest

import vsan
from vsan.testing import Simulator

HANG = 30.0  # only a hang reaches this


def drop_connection(sim: Simulator, client: vsan.Client) -> None:
    """The manager drops the client's connection during a request."""
    sim.fault("name_to_id", close=True, count=1)
    with pytest.raises(vsan.RecvError):
        client.id_of("east")


def test_a_request_that_reconnected_does_not_hide_the_loss(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    streams = [vsan_client.notifications(timeout=HANG) for _ in range(2)]
    drop_connection(vsan_sim, vsan_client)
    drop_connection(vsan_sim, vsan_client)  # two losses before a read: still one exception
    assert vsan_client.id_of("east") == 10  # connected again, and subscribed again
    vsan_sim.emit("fctimer", timer=1)  # came after the loss: handed out after the exception
    for stream in streams:
        with pytest.raises(vsan.NotificationsLost) as raised:
            stream.wait(HANG)
        assert isinstance(raised.value, vsan.RecvError)
        assert "lost" in str(raised.value)
        assert stream.wait(HANG) == vsan.FcTimerChanged(True)
        assert stream.poll() is None


def test_a_loss_before_a_stream_started_is_not_its_own(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    old = vsan_client.notifications(timeout=HANG)
    drop_connection(vsan_sim, vsan_client)
    assert vsan_client.id_of("east") == 10
    new = vsan_client.notifications(timeout=HANG)
    vsan_sim.emit("fctimer", timer=1)
    assert new.wait(HANG) == vsan.FcTimerChanged(True)
    with pytest.raises(vsan.NotificationsLost):
        old.poll()
    assert old.wait(HANG) == vsan.FcTimerChanged(True)


def test_wait_for_notification_reports_the_loss(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.subscribe()
    drop_connection(vsan_sim, vsan_client)
    assert vsan_client.id_of("east") == 10
    vsan_sim.emit("fctimer", timer=1)
    with pytest.raises(vsan.NotificationsLost):
        vsan_client.wait_for_notification("fctimer", timeout=HANG)
    vsan_sim.emit("fctimer", timer=2)
    assert vsan_client.wait_for_notification("fctimer", timeout=HANG) == vsan.FcTimerChanged(True)
