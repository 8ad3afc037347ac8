"""Ctrl-C during a wait: KeyboardInterrupt reaches the caller while the
reply is still delayed, and the client stays usable."""

from __future__ import annotations

import os
import signal
import threading
import time
from typing import Callable

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator


def logged(sim: Simulator, request: str) -> bool:
    """Waits until the simulator has logged request (False after 60 s)."""
    deadline = time.monotonic() + 60
    while not any(c["request"] == request for c in sim.calls()):
        if time.monotonic() > deadline:
            return False
    return True


def interrupt_once_waiting(sim: Simulator, request: str) -> threading.Thread:
    """Sends SIGINT to this process once the simulator has logged request."""

    def watch() -> None:
        if logged(sim, request):
            os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def test_ctrl_c_during_a_delayed_reply(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=None)
    vsan_sim.fault(Opcode.NAME_TO_ID, delay_ms=120_000, count=1)
    watcher = interrupt_once_waiting(vsan_sim, "name_to_id")
    with pytest.raises(KeyboardInterrupt):
        client.id_of("east")
    watcher.join()
    assert client.id_of("east") == 10
    assert client.state(10) == vsan.VsanState.ACTIVE


def test_ctrl_c_while_waiting_for_notifications(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    stream = vsan_client.notifications()
    watcher = threading.Thread(target=lambda: os.kill(os.getpid(), signal.SIGINT), daemon=True)
    with pytest.raises(KeyboardInterrupt):
        watcher.start()
        next(stream)
    watcher.join()
    vsan_sim.emit("fctimer", timer=3)
    assert stream.wait(10) == vsan.FcTimerChanged(True)


def test_a_signal_handler_that_returns_lets_the_wait_go_on(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=None)
    seen: list[int] = []
    handler: Callable[[int, object], None] = lambda signum, frame: seen.append(signum)
    old = signal.signal(signal.SIGUSR1, handler)
    try:
        vsan_sim.fault(Opcode.NAME_TO_ID, delay_ms=300, count=1)

        def poke() -> None:
            if logged(vsan_sim, "name_to_id"):
                os.kill(os.getpid(), signal.SIGUSR1)

        threading.Thread(target=poke, daemon=True).start()
        assert client.id_of("east") == 10
    finally:
        signal.signal(signal.SIGUSR1, old)
    assert seen == [signal.SIGUSR1]
