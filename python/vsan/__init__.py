"""Python binding of libvsan, the client library of the VSAN manager.

    import vsan

    with vsan.Client(name="my tool") as client:
        client.create(10, "fabric-east")
        assert client.id_of("fabric-east") == 10
        assert client.is_active(10)

Every request of the library is a Client method; values are Python values
(int, str, bytes for attribute values, sets or ranges of VSAN ids, frozen
dataclasses for records).  Failures raise VsanError and its subclasses
(vsan.errors), which name the request, the VSAN and the status
(vsan.status has the words as constants).  client.aio gives the requests
as coroutines.  vsan.testing starts a simulator for tests and is a pytest
plugin.
"""

from __future__ import annotations

from . import _types  # the extension module builds its records from these
from . import status
from ._version import __version__
from ._types import (
    Attr,
    AttrReply,
    BulkRecord,
    FcTimerChanged,
    FcTimerValues,
    IscsiList,
    IscsiListChanged,
    MediaType,
    NotificationKind,
    Opcode,
    PortActive,
    PortListEntry,
    RangeConfigChange,
    TrunkActive,
    UnknownNotification,
    VsanDeleted,
    VsanState,
)
from ._vsan import (
    Client,
    Notifications,
    decode_bulk_attributes,
    decode_find_advanced,
    decode_notification,
    decode_port_list,
    decode_reply,
    encode_port_list,
    notification_name,
    request_opcode,
    requests,
    status_name,
    status_text,
    strerror,
)
from .errors import *  # noqa: F401,F403  the class of each status word
from . import errors as _errors
from .errors import (
    VSAN_ERR_FAILURE,
    VSAN_ERR_NOT_FOUND,
    VSAN_ERR_RECV,
    VSAN_ERR_TRANSPORT,
    VSAN_OK,
    FailureError,
    ManagerError,
    NotFoundError,
    NotificationsLost,
    RecvError,
    ReplyTimeout,
    TransportError,
    VsanError,
)

del _types

MAX_VSANS = 4096
"""VSAN ids of a set run 0..MAX_VSANS - 1."""


def be32(value: int) -> bytes:
    """The 4-byte big-endian form of a word, as attribute values hold it."""
    return int(value).to_bytes(4, "big")


__all__ = [
    "NotificationsLost",
    "__version__",
    "notification_name",
    "request_opcode",
    "requests",
    "status",
    "status_name",
    "status_text",
    "Attr",
    "AttrReply",
    "BulkRecord",
    "Client",
    "FailureError",
    "FcTimerChanged",
    "FcTimerValues",
    "IscsiList",
    "IscsiListChanged",
    "MAX_VSANS",
    "ManagerError",
    "MediaType",
    "NotFoundError",
    "NotificationKind",
    "Notifications",
    "Opcode",
    "PortActive",
    "PortListEntry",
    "RangeConfigChange",
    "RecvError",
    "ReplyTimeout",
    "TransportError",
    "TrunkActive",
    "UnknownNotification",
    "VSAN_ERR_FAILURE",
    "VSAN_ERR_NOT_FOUND",
    "VSAN_ERR_RECV",
    "VSAN_ERR_TRANSPORT",
    "VSAN_OK",
    "VsanDeleted",
    "VsanError",
    "VsanState",
    "be32",
    "decode_bulk_attributes",
    "decode_find_advanced",
    "decode_notification",
    "decode_port_list",
    "decode_reply",
    "encode_port_list",
    "strerror",
]

__all__ += _errors.__all__
