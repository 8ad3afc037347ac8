"""Scripted answers: the simulator forwards each request that a handler is
set for to a session of the test process, which runs the handler and
answers.  A background thread of the test process reads those calls."""

from __future__ import annotations

import json
import threading
import traceback
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Union

from .. import Client, NotificationsLost, UnknownNotification, _vsan

#: The opcode of a request that vsan-simd forwards to a handler.
HANDLER_CALL = 0x00020001

Answer = Union[None, int, str, bytes, bytearray, memoryview]


@dataclass(frozen=True)
class Call:
    """A request as a handler sees it: the request's name ("name_to_id") and
    opcode, its arguments as the call log shows them, and its payload bytes."""

    request: str
    opcode: int
    args: Dict[str, Any] = field(default_factory=dict)
    payload: bytes = b""


Handler = Callable[[Call], Answer]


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
    if isinstance(result, bool):
        raise TypeError("a handler returns None, a status (int or name) or bytes, not bool")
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
            f"a handler returns None, a status (int or name) or bytes, not {type(result).__name__}"
        ) from None
    return {"action": "payload", "payload": payload.hex()}


class HandlerRunner:
    """The session that scripted requests are forwarded to, and the thread
    that answers them."""

    def __init__(self, runtime_dir: str, timeout_ms: int) -> None:
        self.timeout_ms = timeout_ms
        self.errors: List[str] = []
        self._handlers: Dict[str, Handler] = {}
        self._lock = threading.Lock()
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
        """Drops the handlers and what they raised (the simulator's reset
        dropped its side)."""
        with self._lock:
            self._handlers.clear()
            self.errors.clear()

    @property
    def requests(self) -> List[str]:
        with self._lock:
            return sorted(self._handlers)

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
                self._answer(note.payload)

    def _answer(self, message: bytes) -> None:
        try:
            request = json.loads(message.decode("utf-8"))
            call = Call(
                request=str(request["request"]),
                opcode=int(request["opcode"]),
                args=dict(request.get("args") or {}),
                payload=bytes.fromhex(request.get("payload") or ""),
            )
            call_id = int(request["id"])
        except (ValueError, KeyError, TypeError) as e:
            self.errors.append(f"a handler call that could not be read: {e}")
            return
        with self._lock:
            handler = self._handlers.get(call.request)
        try:
            if handler is None:
                members: Dict[str, Any] = {"action": "serve"}
            else:
                members = answer_of(handler(call))
        except Exception as e:  # the handler's failure is the request's
            self.errors.append(f"handler of {call.request} raised:\n{traceback.format_exc()}")
            members = {"action": "fail", "error": f"{type(e).__name__}: {e}"}
        try:
            self._control("handler_reply", id=call_id, **members)
        except Exception as e:  # the simulator went away, or refused the answer
            self.errors.append(f"answer to {call.request} failed: {e}")

    def close(self) -> None:
        self._stream.close()
        self._client.close()
        if self._thread is not threading.current_thread():
            self._thread.join(10)
