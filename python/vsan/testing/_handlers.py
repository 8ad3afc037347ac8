"""Scripted answers: the simulator forwards each request that a handler is
set for to a session of the test process, which runs the handler and
answers.  A reader thread takes those calls and hands each to a worker
thread of its own, so that handlers run at once and a handler may wait for
a request that another handler answers."""

from __future__ import annotations

import json
import queue
import threading
import traceback
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from .. import Client, NotificationsLost, UnknownNotification, _vsan

#: The opcode of a request that vsan-simd forwards to a handler.
HANDLER_CALL = 0x00020001


@dataclass(frozen=True)
class Reply:
    """A reply built by the simulator's own encoder from named fields
    (vsan.testing.reply.name_to_id(vsan=10)); a handler returns it."""

    request: str
    fields: Dict[str, Any]


Answer = Union[None, int, str, bytes, bytearray, memoryview, Reply]


@dataclass(frozen=True)
class Call:
    """A request as a handler sees it: the request's name ("name_to_id") and
    opcode, its arguments as the call log shows them, its payload bytes, and
    the session and VDC of the client that sent it.  cancelled is set once
    its answer is no longer wanted (the simulator was reset or stopped): a
    handler that waits for something should wait for it too."""

    request: str
    opcode: int
    args: Dict[str, Any] = field(default_factory=dict)
    payload: bytes = b""
    session: str = ""
    vdc: int = 1
    cancelled: threading.Event = field(default_factory=threading.Event, compare=False, repr=False)


Handler = Callable[[Call], Answer]


class HandlerError(AssertionError):
    """A scripted handler raised (or answered with something that is no
    answer): the test that set it fails with this, caused by what it raised."""


@dataclass
class HandlerFailure:
    """What a handler raised, for the test that set it."""

    request: str
    error: BaseException
    text: str  # the traceback


def request_name(request: Union[str, int]) -> str:
    """The table's name of a request given by name or opcode (ValueError
    for one that is no request of the library)."""
    opcode = _vsan.request_opcode(request)
    for name, op in _vsan.requests().items():
        if op == opcode:
            return name
    raise ValueError(f"unknown request {request!r}")  # pragma: no cover - the table has every opcode


def answer_of(result: Answer) -> Dict[str, Any]:
    """The handler_reply members for what a handler returned."""
    if result is None:
        return {"action": "serve"}
    if isinstance(result, Reply):
        return {"action": "reply", "fields": result.fields}
    if isinstance(result, bool):
        raise TypeError("a handler returns None, a status (int or name), bytes or a reply, not bool")
    if isinstance(result, int):
        if not 0 <= result <= 0xFFFFFFFF:
            raise ValueError(f"a status word is in 0..0xffffffff, not {result}")
        return {"action": "status", "status": result}
    if isinstance(result, str):
        return {"action": "status", "status": _vsan.status_from_name(result)}
    try:
        payload = memoryview(result).tobytes()  # any buffer, as its bytes in C order
    except TypeError:
        raise TypeError(
            f"a handler returns None, a status (int or name), bytes or a reply, not {type(result).__name__}"
        ) from None
    return {"action": "payload", "payload": payload.hex()}


class _Workers:
    """Daemon threads that run handler calls, one call each at a time: a
    call finds an idle thread or gets a new one, so no call waits for
    another.  A stuck handler holds its own thread only, and never holds up
    the end of the process."""

    def __init__(self) -> None:
        self._tasks: "queue.SimpleQueue[Optional[Callable[[], None]]]" = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._idle = 0
        self._threads = 0
        self._closed = False

    def submit(self, task: Callable[[], None]) -> None:
        with self._lock:
            if self._closed:
                return
            if self._idle > 0:
                self._idle -= 1  # that thread is this task's
            else:
                self._threads += 1
                threading.Thread(target=self._run, name="vsan.testing handler", daemon=True).start()
        self._tasks.put(task)

    def _run(self) -> None:
        while True:
            task = self._tasks.get()
            if task is None:
                return
            task()
            with self._lock:
                if self._closed:
                    return
                self._idle += 1

    def close(self) -> None:
        """Idle threads end; busy ones end when their call returns."""
        with self._lock:
            self._closed = True
            threads = self._threads
        for _ in range(threads):
            self._tasks.put(None)


class HandlerRunner:
    """The session that scripted requests are forwarded to, the thread that
    reads them and the threads that answer them.

    What handlers raise belongs to the handlers set since the last forget()
    (a test's): a call that was forwarded before it is cancelled, and its
    late answer and errors are dropped."""

    def __init__(self, runtime_dir: str, timeout_ms: int) -> None:
        self.timeout_ms = timeout_ms
        self._failures: List[HandlerFailure] = []
        self._notes: List[str] = []
        self._handlers: Dict[str, Handler] = {}
        self._lock = threading.Lock()
        self._generation = 0
        self._in_flight: Dict[int, Tuple[int, Call]] = {}
        self._workers = _Workers()
        self._client = Client(name="vsan.testing handlers", runtime_dir=runtime_dir, timeout=30.0)
        self._stream = self._client.notifications(subscribe=False)
        self._thread = threading.Thread(target=self._serve, name="vsan.testing handlers", daemon=True)
        self._thread.start()

    def _control(self, op: str, **members: Any) -> None:
        answer = json.loads(self._client.sim_control(json.dumps({"op": op, **members})))
        if not answer.get("ok"):
            from ._simulator import SimulatorError

            raise SimulatorError(f"{op}: {answer.get('error', 'refused')}")

    def set(self, request: Union[str, int], handler: Optional[Handler], timeout: Optional[float]) -> None:
        name = request_name(request)
        if handler is None:
            with self._lock:
                self._handlers.pop(name, None)
            self._control("handler_clear", request=name)
            return
        if not callable(handler):
            raise TypeError(f"a handler is a callable taking a vsan.testing.Call, not {type(handler).__name__}")
        limit = self.timeout_ms if timeout is None else int(timeout * 1000)
        if limit <= 0:
            raise ValueError("timeout must be a number of seconds > 0")
        with self._lock:
            self._handlers[name] = handler
        self._control("handler_set", request=name, timeout_ms=limit)

    def forget(self) -> None:
        """Drops the handlers and what they raised, and cancels the calls
        still running (the simulator's reset dropped its side)."""
        with self._lock:
            self._handlers.clear()
            self._failures.clear()
            self._notes.clear()
            self._generation += 1
            running = [call for _, call in self._in_flight.values()]
        for call in running:
            call.cancelled.set()

    @property
    def errors(self) -> List[str]:
        """What went wrong since the last forget(), oldest first: what
        handlers raised (with tracebacks) and answers that failed."""
        with self._lock:
            return [f.text for f in self._failures] + list(self._notes)

    def take_failures(self) -> List[HandlerFailure]:
        """What handlers raised since the last call, for the test's verdict."""
        with self._lock:
            taken, self._failures = self._failures, []
            self._notes[:0] = [f.text for f in taken]  # still in errors, for the report
            return taken

    @property
    def requests(self) -> List[str]:
        with self._lock:
            return sorted(self._handlers)

    @property
    def running(self) -> int:
        """The handler calls running now."""
        with self._lock:
            return len(self._in_flight)

    def _serve(self) -> None:
        while not self._stream.closed:
            try:
                note = self._stream.wait(None)
            except NotificationsLost:
                continue
            except Exception:  # the session is gone: the simulator stopped
                return
            if note is None:
                continue
            if isinstance(note, UnknownNotification) and note.kind == HANDLER_CALL:
                self._dispatch(note.payload)

    def _dispatch(self, message: bytes) -> None:
        try:
            request = json.loads(message.decode("utf-8"))
            call = Call(
                request=str(request["request"]),
                opcode=int(request["opcode"]),
                args=dict(request.get("args") or {}),
                payload=bytes.fromhex(request.get("payload") or ""),
                session=str(request.get("session", "")),
                vdc=int(request.get("vdc", 1)),
            )
            call_id = int(request["id"])
        except (ValueError, KeyError, TypeError) as e:
            with self._lock:
                self._notes.append(f"a handler call that could not be read: {e}")
            return
        with self._lock:
            handler = self._handlers.get(call.request)
            generation = self._generation
            self._in_flight[call_id] = (generation, call)
        self._workers.submit(lambda: self._answer(call_id, call, handler, generation))

    def _answer(self, call_id: int, call: Call, handler: Optional[Handler], generation: int) -> None:
        failure: Optional[HandlerFailure] = None
        try:
            members = {"action": "serve"} if handler is None else answer_of(handler(call))
        except Exception as e:  # the handler's failure is the request's, and its test's
            # The traceback from the handler's own frame on.
            shown = "".join(traceback.format_exception(type(e), e, e.__traceback__.tb_next if e.__traceback__ else None))
            failure = HandlerFailure(call.request, e, f"handler of {call.request} raised:\n{shown}")
            members = {"action": "fail", "error": f"{type(e).__name__}: {e}"}
        # What it raised is kept before the client is answered: the test
        # may end as soon as it is.
        with self._lock:
            mine = generation == self._generation  # else an earlier test's call: nothing of it is kept
            if failure is not None and mine:
                self._failures.append(failure)
        note: Optional[str] = None
        if not call.cancelled.is_set():
            try:
                try:
                    self._control("handler_reply", id=call_id, **members)
                except ValueError as e:
                    # An answer too long for one control message (a payload of
                    # more than about 32 kB, as hex) never reaches the
                    # simulator: the client is failed at once instead of
                    # waiting out the handler's limit.
                    if members.get("action") != "payload":
                        raise
                    note = f"answer to {call.request} failed: {e}"
                    self._control("handler_reply", id=call_id, action="fail", error=f"the handler's answer: {e}")
            except Exception as e:  # the simulator went away, or refused the answer
                note = f"answer to {call.request} failed: {e}"
                if members.get("action") == "reply" and "no request" not in str(e):
                    # A reply it could not build (a field the request has not):
                    # the handler's fault, and the request fails now.
                    with self._lock:
                        if generation == self._generation:
                            self._failures.append(HandlerFailure(call.request, e, note))
                    note = None
                    try:
                        self._control("handler_reply", id=call_id, action="fail", error=str(e))
                    except Exception:
                        pass
        with self._lock:
            self._in_flight.pop(call_id, None)
            if note is not None and generation == self._generation:
                self._notes.append(note)

    def close(self) -> None:
        """Ends the session and the reader; calls still running are
        cancelled and left to end by themselves (never waited for)."""
        self.forget()
        self._workers.close()
        self._stream.close()
        self._client.close()
        if self._thread is not threading.current_thread():
            self._thread.join(2.0)
