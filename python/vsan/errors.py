"""The exceptions of the vsan package.

Every failed request raises a VsanError whose .status is the status word:
one of the library's own codes (each with a subclass of its own) or the
manager's status word passed through (ManagerError).
"""

from __future__ import annotations

from typing import Dict, Optional, Type

VSAN_OK = 0x00000000
VSAN_ERR_NOT_FOUND = 0x40190002
VSAN_ERR_FAILURE = 0x40190008
VSAN_ERR_RECV = 0x40190010
VSAN_ERR_TRANSPORT = 0x40190011


class VsanError(Exception):
    """A request failed with a non-zero status word.

    .status is the word (an int); .detail says more where the binding knows
    more (the errno of a failed send, the runtime directory of a failed
    bind).  str() gives the library's text for the word and the word in hex.
    """

    status: int
    detail: Optional[str]

    def __init__(self, status: int, detail: Optional[str] = None) -> None:
        super().__init__(status, detail)
        self.status = status
        self.detail = detail

    def __str__(self) -> str:
        from ._vsan import strerror

        text = f"{strerror(self.status)} ({self.status:#010x})"
        return f"{text}: {self.detail}" if self.detail else text

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.status:#010x}, {self.detail!r})"


class NotFoundError(VsanError):
    """An attribute or entry that was asked for is not there (0x40190002)."""


class FailureError(VsanError):
    """A reply too short or malformed, a length that does not match, or no
    memory for a request or its answer (0x40190008)."""


class TransportError(VsanError):
    """Binding, sending or releasing a message failed (0x40190011); also the
    base of RecvError, so that one except clause catches both."""


class RecvError(TransportError):
    """Receiving the reply failed (0x40190010)."""


class ReplyTimeout(RecvError):
    """No reply came within the client's timeout (status 0x40190010)."""


class ManagerError(VsanError):
    """The manager answered with a status word of its own."""


_BY_STATUS: Dict[int, Type[VsanError]] = {
    VSAN_ERR_NOT_FOUND: NotFoundError,
    VSAN_ERR_FAILURE: FailureError,
    VSAN_ERR_RECV: RecvError,
    VSAN_ERR_TRANSPORT: TransportError,
}


def error_for(status: int, detail: Optional[str] = None, timed_out: bool = False) -> VsanError:
    """Returns the exception for a non-zero status word (not raised)."""
    if timed_out:
        return ReplyTimeout(status, detail)
    return _BY_STATUS.get(status, ManagerError)(status, detail)
