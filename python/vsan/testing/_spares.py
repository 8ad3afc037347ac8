"""Simulators started ahead: each test still gets a process of its own,
fresh from its start, but one that was started while the test before it
ran, and the one it used is stopped in the background.  That takes the
start (the process, its ready line) and the stop (its end, its directory)
off the test's own time."""

from __future__ import annotations

import collections
import threading
import weakref
from concurrent.futures import Future
from typing import Callable, Deque, List, Tuple

from ._simulator import Simulator

Key = Tuple[str, ...]
Factory = Callable[[], Simulator]

#: How many simulators of one seed are kept started ahead, and of how many
#: seeds (the seeds used last).
AHEAD = 2
SEEDS = 4
STARTERS = 2

_all: "weakref.WeakSet[Spares]" = weakref.WeakSet()


class Spares:
    """Started-ahead simulators by seed, and the threads that start and
    stop them.  The threads live as long as the process, so that a
    simulator started from one of them still ends with the process."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._ready: "collections.OrderedDict[Key, Deque[Future[Simulator]]]" = collections.OrderedDict()
        self._starts: "collections.deque[Tuple[Future[Simulator], Factory]]" = collections.deque()
        self._stops: "collections.deque[Simulator]" = collections.deque()
        self._wake = threading.Condition(self._lock)
        self._busy = 0
        self._swept = False
        self._closed = False
        self._threads: List[threading.Thread] = []
        for i in range(STARTERS):
            self._spawn(self._start_loop, f"vsan.testing starter {i}")
        self._spawn(self._stop_loop, "vsan.testing stopper")
        _all.add(self)

    def _spawn(self, target: Callable[[], None], name: str) -> None:
        thread = threading.Thread(target=target, name=name, daemon=True)
        thread.start()
        self._threads.append(thread)

    # ---- for the fixture ------------------------------------------------

    def take(self, key: Key, make: Factory) -> Simulator:
        """A running simulator that make() would give, started ahead when
        one is; the next ones of key are started meanwhile."""
        with self._lock:
            queue = self._ready.pop(key, None) or collections.deque()
            self._ready[key] = queue  # the newest seed
            spare = queue.popleft() if queue else None
            while len(queue) < AHEAD and not self._closed:
                future: "Future[Simulator]" = Future()
                queue.append(future)
                self._starts.append((future, make))
            dropped: List["Future[Simulator]"] = []
            while len(self._ready) > SEEDS:
                dropped += self._ready.popitem(last=False)[1]
            self._wake.notify_all()
        for f in dropped:  # a seed not used for a while: its spares go
            f.add_done_callback(self._retire_future)
        if spare is not None:
            try:
                return spare.result()
            except Exception:
                pass  # started again below, so that the test sees why it failed
        sim = make()
        sim.start()
        return sim

    def retire(self, sim: Simulator) -> None:
        """Stops sim in the background (its clients are closed at once)."""
        sim.close_clients()
        with self._lock:
            if not self._closed:
                self._stops.append(sim)
                self._wake.notify_all()
                return
        sim.stop()

    def close(self) -> None:
        """Stops every simulator started ahead and waits for the stops
        still to do."""
        with self._lock:
            self._closed = True
            pending = [f for q in self._ready.values() for f in q]
            self._ready.clear()
            for future, _ in self._starts:
                future.cancel()
            self._starts.clear()
            self._wake.notify_all()
        for future in pending:
            if future.cancelled():
                continue
            try:
                future.result(timeout=30)
            except Exception:
                continue
        for future in pending:
            if not future.cancelled() and future.done() and future.exception() is None:
                future.result().stop()
        with self._lock:
            while self._stops or self._busy:
                self._wake.wait(1.0)

    # ---- the threads ----------------------------------------------------

    def _sweeps(self) -> bool:
        """Whether a start should sweep what killed processes left: the
        first of each spares, not every one (the sweep reads every
        simulator directory of the user's)."""
        with self._lock:
            first, self._swept = not self._swept, True
            return first

    def _retire_future(self, future: "Future[Simulator]") -> None:
        if not future.cancelled() and future.exception() is None:
            self.retire(future.result())

    def _start_loop(self) -> None:
        while True:
            with self._lock:
                while not self._starts and not self._closed:
                    self._wake.wait()
                if not self._starts:
                    return
                future, make = self._starts.popleft()
                if not future.set_running_or_notify_cancel():
                    continue
            try:
                sim = make()
                sim.start(lasting_thread=True, sweep=self._sweeps())
            except BaseException as e:
                future.set_exception(e)
                continue
            future.set_result(sim)

    def _stop_loop(self) -> None:
        while True:
            with self._lock:
                while not self._stops and not self._closed:
                    self._wake.wait()
                if not self._stops:
                    return
                sim = self._stops.popleft()
                self._busy += 1
            try:
                sim.stop()
            finally:
                with self._lock:
                    self._busy -= 1
                    self._wake.notify_all()


def close_all() -> None:
    """At exit: the spares first, before the simulators still running."""
    for spares in list(_all):
        spares.close()
