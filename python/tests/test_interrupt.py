"""Ctrl-C during a wait: KeyboardInterrupt reaches the caller while the
reply is still delayed (or the bind unanswered), and the client stays
usable; close() from another thread ends a waiting call."""

from __future__ import annotations

import os
import signal
import socket
import threading
import time
from pathlib import Path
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
        # The reply waits long enough for the poke to come during the wait
        # on a loaded machine; the poke ends before the handler is put back,
        # so that a late one cannot meet the default action (which kills).
        vsan_sim.fault(Opcode.NAME_TO_ID, delay_ms=1000, count=1)

        def poke() -> None:
            if logged(vsan_sim, "name_to_id"):
                os.kill(os.getpid(), signal.SIGUSR1)

        poker = threading.Thread(target=poke, daemon=True)
        poker.start()
        assert client.id_of("east") == 10
        poker.join()
    finally:
        signal.signal(signal.SIGUSR1, old)
    assert seen == [signal.SIGUSR1]


def test_ctrl_c_while_binding_to_a_manager_that_never_answers(tmp_path: Path) -> None:
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as silent:
        silent.bind(str(runtime / "manager.sock"))
        silent.listen()
        timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
        started = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            vsan.Client(runtime_dir=runtime, timeout=None)  # waits 30 s for the hello unless interrupted
        timer.join()
        assert time.monotonic() - started < 20


def test_ctrl_c_during_a_wait_for_a_call(vsan_sim: Simulator) -> None:
    threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        vsan_sim.wait_for_call("create", timeout=120)
    assert vsan_sim.calls() == []


def test_close_from_another_thread_ends_a_waiting_call(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=None)
    vsan_sim.fault(Opcode.NAME_TO_ID, no_reply=True, count=1)
    threading.Thread(target=lambda: logged(vsan_sim, "name_to_id") and client.close(), daemon=True).start()
    with pytest.raises(vsan.TransportError, match="closed"):
        client.id_of("east")


def test_a_signal_handler_that_closes_the_client(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=None)
    vsan_sim.fault(Opcode.NAME_TO_ID, no_reply=True, count=1)
    old = signal.signal(signal.SIGUSR1, lambda signum, frame: client.close())
    try:
        watcher = threading.Thread(
            target=lambda: logged(vsan_sim, "name_to_id") and os.kill(os.getpid(), signal.SIGUSR1), daemon=True
        )
        watcher.start()
        with pytest.raises(vsan.TransportError, match="closed"):
            client.id_of("east")
        watcher.join()
    finally:
        signal.signal(signal.SIGUSR1, old)
    assert client.closed
