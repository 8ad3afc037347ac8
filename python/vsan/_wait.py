"""Waiting for a notification that matches, so that a test never polls."""

from __future__ import annotations

import time
from typing import TYPE_CHECKING, Any, Dict, Optional, Type, Union

from ._types import FcTimerChanged, IscsiListChanged, NotificationKind, RangeConfigChange, UnknownNotification, VsanDeleted

if TYPE_CHECKING:
    from ._vsan import Client, Notifications

_CLASSES: Dict[int, Type[object]] = {
    NotificationKind.VSAN_DELETED: VsanDeleted,
    NotificationKind.FCTIMER: FcTimerChanged,
    NotificationKind.RANGE_CONFIG: RangeConfigChange,
    NotificationKind.ISCSI_LIST: IscsiListChanged,
}


def kind_class(kind: Union[str, int, Type[object]]) -> Type[object]:
    """The record class of a notification kind given by name
    ("vsan_deleted"), NotificationKind or the class itself."""
    if isinstance(kind, type):
        if kind not in _CLASSES.values() and kind is not UnknownNotification:
            raise ValueError(f"{kind.__name__} is no notification record")
        return kind
    if isinstance(kind, str):
        from ._vsan import notification_name

        for value in NotificationKind:
            if notification_name(value) == kind:
                return _CLASSES[value]
        raise ValueError(f"unknown notification kind {kind!r}; the kinds are vsan_deleted, fctimer, range_config, iscsi_list")
    if isinstance(kind, int) and kind in _CLASSES:
        return _CLASSES[kind]
    raise ValueError(f"unknown notification kind {kind!r}")


def check_fields(cls: Type[object], fields: Dict[str, Any]) -> None:
    """Refuses a field that no notification of cls has."""
    known = set(getattr(cls, "__dataclass_fields__", {})) | {n for n in dir(cls) if not n.startswith("_")}
    for name in fields:
        if name not in known:
            raise TypeError(f"{cls.__name__} has no field {name!r}")


def matches(note: object, cls: Type[object], fields: Dict[str, Any]) -> bool:
    if not isinstance(note, cls):
        return False
    for name, want in fields.items():
        if not hasattr(note, name):
            raise TypeError(f"{cls.__name__} has no field {name!r}")
        got = getattr(note, name)
        if isinstance(want, (set, frozenset, range)) and isinstance(got, frozenset):
            want = frozenset(want)
        if got != want:
            return False
    return True


def wait_in(stream: "Notifications", kind: Union[str, int, Type[object]], timeout: Optional[float], fields: Dict[str, Any]) -> object:
    cls = kind_class(kind)
    check_fields(cls, fields)
    if timeout is not None and not timeout > 0:
        raise ValueError("timeout must be None or a number of seconds > 0")
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        note = stream.wait(left)
        if note is not None and matches(note, cls, fields):
            return note
        if note is None and (deadline is not None and time.monotonic() >= deadline or stream.ended):
            shown = ", ".join(f"{k}={v!r}" for k, v in fields.items())
            raise TimeoutError(f"no {cls.__name__} notification{' with ' + shown if shown else ''} within {timeout} s")


def default_stream(client: "Client") -> "Notifications":
    """The client's own stream, opened by subscribe() or the first wait."""
    stream: Optional["Notifications"] = getattr(client, "_vsan_watch", None)
    if stream is None or stream.closed:
        stream = client.notifications()
        client._vsan_watch = stream  # type: ignore[attr-defined]
    return stream


def wait_for_notification(client: "Client", kind: Union[str, int, Type[object]], timeout: Optional[float], fields: Dict[str, Any]) -> object:
    return wait_in(default_stream(client), kind, timeout, fields)
