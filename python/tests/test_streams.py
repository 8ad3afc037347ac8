"""Streams of notifications: each stream sees every notification from its
own start and nothing from before; close() from any thread ends a wait at
once and the stream is handed nothing more; a dropped connection is
reported as lost notifications; waiting helpers."""

from __future__ import annotations

import threading
import time
from typing import List

import pytest

import vsan
from vsan.testing import Simulator

HANG = 30.0  # only a hang reaches this


def test_two_streams_each_see_every_notification(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    first = vsan_client.notifications(timeout=HANG)
    second = vsan_client.notifications(timeout=HANG)
    for timer in (1, 2, 3):
        vsan_sim.emit("fctimer", timer=timer)
    assert [first.wait(HANG) for _ in range(3)] == [vsan.FcTimerChanged(True)] * 3
    assert [second.wait(HANG) for _ in range(3)] == [vsan.FcTimerChanged(True)] * 3
    assert first.poll() is None and second.poll() is None


def test_a_stream_starts_with_what_comes_after_it(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    old = vsan_client.notifications(timeout=HANG)
    vsan_sim.emit("vsan_deleted", words=[1, 0, 0])
    old.close()
    assert old.closed and old.poll() is None  # closed: handed nothing more
    vsan_sim.emit("vsan_deleted", words=[2, 0, 0])
    new = vsan_client.notifications(timeout=HANG)
    vsan_sim.emit("vsan_deleted", words=[3, 0, 0])
    assert new.wait(HANG) == vsan.VsanDeleted((3, 0, 0))
    assert new.poll() is None


def test_close_from_another_thread_wakes_the_iteration(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    for waiting_streams in (1, 2):  # the reader of the session, and one that waits behind it
        streams = [vsan_client.notifications(timeout=None) for _ in range(waiting_streams)]
        seen: List[List[object]] = [[] for _ in streams]
        threads = [threading.Thread(target=lambda s=s, out=out: out.extend(s)) for s, out in zip(streams, seen)]
        for t in threads:
            t.start()
        time.sleep(0.2)  # the iterations are waiting (nothing else to wait for: it is the point)
        for s in streams:
            s.close()
        for t in threads:
            t.join(HANG)
            assert not t.is_alive(), "close() did not wake the iteration"
        vsan_sim.emit("fctimer", timer=1)
        assert seen == [[] for _ in streams]
        assert all(s.poll() is None for s in streams)


def test_a_dropped_connection_is_reported(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    stream = vsan_client.notifications(timeout=HANG)
    vsan_sim.fault("name_to_id", close=True, count=1)  # the manager drops this session's connection
    with pytest.raises(vsan.RecvError):
        vsan_client.id_of("east")
    with pytest.raises(vsan.NotificationsLost):
        next(stream)
    vsan_sim.emit("fctimer", timer=1)  # the stream goes on, subscribed again
    assert stream.wait(HANG) == vsan.FcTimerChanged(True)


def test_wait_for_notification(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.subscribe()
    vsan_sim.emit("fctimer", timer=0xFFFFFFFF)
    vsan_client.remove(20)
    vsan_client.remove(10)
    note = vsan_client.wait_for_notification("vsan_deleted", timeout=HANG, vsan=10)
    assert isinstance(note, vsan.VsanDeleted) and note.words[0] == 10
    with pytest.raises(TimeoutError):
        vsan_client.wait_for_notification(vsan.NotificationKind.ISCSI_LIST, timeout=0.2)
    with pytest.raises(TypeError):
        vsan_client.wait_for_notification(vsan.VsanDeleted, timeout=0.2, colour="red")


def test_wait_for_call(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    threading.Timer(0.1, lambda: vsan_client.create(50, "late")).start()
    call = vsan_sim.wait_for_call("create", timeout=HANG, vsan=50)
    assert call["args"]["name"] == "late"
    with pytest.raises(TimeoutError, match="no remove call with vsan=50"):
        vsan_sim.wait_for_call("remove", timeout=0.3, vsan=50)


def test_a_dropped_stream_collects_nothing(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    import gc
    import weakref

    stream = vsan_client.notifications(timeout=HANG)
    gone = weakref.ref(stream)
    del stream
    gc.collect()
    assert gone() is None
    kept = vsan_client.notifications(timeout=HANG)
    vsan_sim.emit("fctimer", timer=1)
    assert kept.wait(HANG) == vsan.FcTimerChanged(True)


def test_wait_for_ends_with_the_stream_timeout(vsan_client: vsan.Client) -> None:
    # wait_for without a timeout of its own ends when the stream's has passed
    # (it must not go round and round on a stream that returns None at once).
    stream = vsan_client.notifications(timeout=0.2)
    failed: List[BaseException] = []

    def wait() -> None:
        try:
            stream.wait_for("fctimer")
        except BaseException as e:  # noqa: BLE001 - handed to the test thread
            failed.append(e)

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    waiter.join(HANG)
    hung = waiter.is_alive()
    stream.close()  # ends a waiter that goes round, so that the test ends
    waiter.join(HANG)
    assert not hung, "wait_for went on after the stream's timeout"
    assert len(failed) == 1 and isinstance(failed[0], TimeoutError)


def test_a_stream_opens_while_another_thread_waits_without_limit(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    waiting = vsan_client.notifications(timeout=None)
    seen: List[object] = []
    reader = threading.Thread(target=lambda: seen.extend(waiting), daemon=True)
    reader.start()
    time.sleep(0.2)  # the iteration is waiting on the session (it is the point)
    opened: List[object] = []
    opener = threading.Thread(target=lambda: opened.append(vsan_client.notifications(timeout=HANG)), daemon=True)
    opener.start()
    opener.join(HANG)
    hung = opener.is_alive()
    vsan_sim.emit("fctimer", timer=1)  # ends an opener that waited for the reader, so that the test ends
    opener.join(HANG)
    assert not hung, "notifications() waited for the other thread's iteration"
    vsan_sim.emit("fctimer", timer=2)
    assert opened[0].wait(HANG) == vsan.FcTimerChanged(True)  # type: ignore[attr-defined]
    waiting.close()
    reader.join(HANG)
    assert not reader.is_alive()
