"""The exceptions of the vsan package.

Every failed request raises a VsanError that says what failed:

    .status   the status word (an int)
    .name     the host's name of the word ("vsan_not_found", "transport"),
              None for a word the host does not know
    .request  the name of the request ("name_to_id"), None outside one
    .vsan     the VSAN the request was about, where it names one
    .detail   what the binding knows beyond that (the errno text of a
              failed send, the runtime directory of a failed bind)

str() puts them together, as vsanctl does:

    name_to_id: no such VSAN (vsan_not_found, 0x40190102)
    state of VSAN 99: no such VSAN (vsan_not_found, 0x40190102)

Each of the library's codes and each refusal of the host's manager has a
class of its own (vsan.errors.VsanExistsError for vsan.status.VSAN_EXISTS,
...); the manager's classes derive from ManagerError.  TransportError is
also an OSError and ReplyTimeout also a TimeoutError, so that code written
for sockets catches them.
"""

from __future__ import annotations

from typing import Dict, Optional, Type

from . import status as _status

__all__ = [
    "VSAN_OK",
    "VSAN_ERR_NOT_FOUND",
    "VSAN_ERR_FAILURE",
    "VSAN_ERR_RECV",
    "VSAN_ERR_TRANSPORT",
    "VsanError",
    "NotFoundError",
    "FailureError",
    "TransportError",
    "RecvError",
    "ReplyTimeout",
    "NotificationsLost",
    "ManagerError",
    "VsanIdInvalidError",
    "VsanNotFoundError",
    "VsanExistsError",
    "NameInUseError",
    "NameInvalidError",
    "AttrNotFoundError",
    "AttrBadLengthError",
    "AttrRequiredError",
    "AttrSpaceFullError",
    "PortNotFoundError",
    "PortIdInvalidError",
    "ReplyTooLargeError",
    "MalformedError",
    "UnknownOpcodeError",
    "NoMemoryError",
    "StateWriteFailedError",
    "VdcUnknownError",
    "TableFullError",
    "AttrReadOnlyError",
    "HandlerFailedError",
    "class_for",
    "error_for",
]

VSAN_OK = _status.OK
VSAN_ERR_NOT_FOUND = _status.NOT_FOUND
VSAN_ERR_FAILURE = _status.FAILURE
VSAN_ERR_RECV = _status.RECV
VSAN_ERR_TRANSPORT = _status.TRANSPORT


class VsanError(Exception):
    """A request failed with a non-zero status word (see the module)."""

    status: int
    detail: Optional[str]
    request: Optional[str]
    vsan: Optional[int]

    def __init__(
        self, status: int, detail: Optional[str] = None, *, request: Optional[str] = None, vsan: Optional[int] = None
    ) -> None:
        super().__init__(status, detail)
        self.status = status
        self.detail = detail
        self.request = request
        self.vsan = vsan

    @property
    def name(self) -> Optional[str]:
        """The host's name of the status word, None for one it does not know."""
        return _status.name(self.status)

    def __str__(self) -> str:
        known = self.name
        word = f"{known}, {self.status:#010x}" if known else f"{self.status:#010x}"
        text = f"{_status.text(self.status)} ({word})"
        if self.request:
            where = self.request if self.vsan is None else f"{self.request} of VSAN {self.vsan}"
            text = f"{where}: {text}"
        return f"{text}: {self.detail}" if self.detail else text

    def __repr__(self) -> str:
        extra = "".join(f", {k}={v!r}" for k, v in (("request", self.request), ("vsan", self.vsan)) if v is not None)
        return f"{type(self).__name__}({self.status:#010x}, {self.detail!r}{extra})"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (_rebuild, (type(self), self.status, self.detail, self.request, self.vsan))


def _rebuild(
    cls: Type[VsanError], status: int, detail: Optional[str], request: Optional[str], vsan: Optional[int]
) -> VsanError:
    return cls(status, detail, request=request, vsan=vsan)


class NotFoundError(VsanError):
    """An attribute or entry that was asked for is not there (0x40190002)."""


class FailureError(VsanError):
    """A reply too short or malformed, a length that does not match, or no
    memory for a request or its answer (0x40190008)."""


class TransportError(VsanError, OSError):
    """Binding, sending or releasing a message failed (0x40190011); also the
    base of RecvError, so that one except clause catches both.  An OSError:
    .errno is the errno of the failure where there was one, else None."""

    def __init__(
        self, status: int, detail: Optional[str] = None, *, request: Optional[str] = None, vsan: Optional[int] = None
    ) -> None:
        super().__init__(status, detail, request=request, vsan=vsan)
        self.errno = None  # type: ignore[assignment]  # None where no errno is known, as OSError allows
        self.strerror = detail  # type: ignore[assignment]


class RecvError(TransportError):
    """Receiving the reply failed (0x40190010)."""


class ReplyTimeout(RecvError, TimeoutError):
    """No reply came within the client's timeout (status 0x40190010)."""


class NotificationsLost(RecvError):
    """Notifications were lost since the stream's last read: the manager
    dropped the session's connection (it does that to a client that does
    not read), so what it sent meanwhile never came, or the session's
    queue was full.  The stream goes on after it."""


class ManagerError(VsanError):
    """The manager answered with a status word of its own; the host's words
    each have a subclass (VsanNotFoundError, ...)."""


class VsanIdInvalidError(ManagerError):
    """A VSAN id outside 1..4094 (vsan_id_invalid)."""


class VsanNotFoundError(ManagerError):
    """No VSAN with that id or name (vsan_not_found)."""


class VsanExistsError(ManagerError):
    """create: the id is taken (vsan_exists)."""


class NameInUseError(ManagerError):
    """create: another VSAN has the name (name_in_use)."""


class NameInvalidError(ManagerError):
    """A name that is empty, too long or holds a NUL (name_invalid)."""


class AttrNotFoundError(ManagerError):
    """remove: the VSAN has no such attribute (attr_not_found)."""


class AttrBadLengthError(ManagerError):
    """A state or media type that is not 4 bytes (attr_bad_length)."""


class AttrRequiredError(ManagerError):
    """remove: state and media type stay (attr_required)."""


class AttrSpaceFullError(ManagerError):
    """The attributes would pass their room (attr_space_full)."""


class PortNotFoundError(ManagerError):
    """A read of a port nobody configured (port_not_found)."""


class PortIdInvalidError(ManagerError):
    """A port id whose bytes 4-7 are not 0 (port_id_invalid)."""


class ReplyTooLargeError(ManagerError):
    """The answer does not fit in one datagram (reply_too_large)."""


class MalformedError(ManagerError):
    """The manager found the request short or malformed (malformed)."""


class UnknownOpcodeError(ManagerError):
    """No request of the manager has this opcode (unknown_opcode)."""


class NoMemoryError(ManagerError):
    """The manager ran out of memory (no_memory)."""


class StateWriteFailedError(ManagerError):
    """The change could not be made durable (state_write_failed)."""


class VdcUnknownError(ManagerError):
    """A VDC this manager does not serve (vdc_unknown)."""


class TableFullError(ManagerError):
    """No room for another port or device (table_full)."""


class AttrReadOnlyError(ManagerError):
    """A set or removal of the name, attribute 4 (attr_read_only)."""


class HandlerFailedError(ManagerError):
    """A test's scripted handler raised or did not answer in time (handler_failed)."""


_BY_STATUS: Dict[int, Type[VsanError]] = {
    VSAN_ERR_NOT_FOUND: NotFoundError,
    VSAN_ERR_FAILURE: FailureError,
    VSAN_ERR_RECV: RecvError,
    VSAN_ERR_TRANSPORT: TransportError,
    _status.VSAN_ID_INVALID: VsanIdInvalidError,
    _status.VSAN_NOT_FOUND: VsanNotFoundError,
    _status.VSAN_EXISTS: VsanExistsError,
    _status.NAME_IN_USE: NameInUseError,
    _status.NAME_INVALID: NameInvalidError,
    _status.ATTR_NOT_FOUND: AttrNotFoundError,
    _status.ATTR_BAD_LENGTH: AttrBadLengthError,
    _status.ATTR_REQUIRED: AttrRequiredError,
    _status.ATTR_SPACE_FULL: AttrSpaceFullError,
    _status.PORT_NOT_FOUND: PortNotFoundError,
    _status.PORT_ID_INVALID: PortIdInvalidError,
    _status.REPLY_TOO_LARGE: ReplyTooLargeError,
    _status.MALFORMED: MalformedError,
    _status.UNKNOWN_OPCODE: UnknownOpcodeError,
    _status.NO_MEMORY: NoMemoryError,
    _status.STATE_WRITE_FAILED: StateWriteFailedError,
    _status.VDC_UNKNOWN: VdcUnknownError,
    _status.TABLE_FULL: TableFullError,
    _status.ATTR_READ_ONLY: AttrReadOnlyError,
    _status.HANDLER_FAILED: HandlerFailedError,
}


def class_for(status: int) -> Type[VsanError]:
    """The exception class of a non-zero status word."""
    return _BY_STATUS.get(status, ManagerError)


def error_for(
    status: int,
    detail: Optional[str] = None,
    timed_out: bool = False,
    request: Optional[str] = None,
    vsan: Optional[int] = None,
    errno: Optional[int] = None,
    lost: bool = False,
) -> VsanError:
    """Returns the exception for a non-zero status word (not raised)."""
    cls: Type[VsanError] = class_for(status)
    if timed_out:
        cls = ReplyTimeout
    elif lost:
        cls = NotificationsLost
    error = cls(status, detail, request=request, vsan=vsan)
    if errno is not None and isinstance(error, OSError):
        error.errno = errno
    return error
