"""Replies built from named fields, for handlers and expectations that
answer with values: vsan.testing.reply.name_to_id(vsan=10) is the reply a
manager sends for VSAN 10.  The simulator builds the bytes with its own
encoders (docs/simulator.md, "Expectations"), so no test writes reply
bytes by hand.  A field left out is 0 (empty for lists and texts); status
is a word or a status name.  Requests without one here (attribute TLVs,
member lists, FC timer values) answer with bytes instead."""

from __future__ import annotations

from typing import Any, Iterable, List, Union

from .. import _vsan
from ._handlers import Reply

Status = Union[int, str]


def _reply(request: str, **fields: Any) -> Reply:
    if "status" in fields:
        status = fields["status"]
        fields["status"] = _vsan.status_from_name(status) if isinstance(status, str) else status
    return Reply(request, fields)


def _vsans(vsans: Iterable[int]) -> List[int]:
    return sorted(int(v) for v in vsans)


def create(status: Status = 0) -> Reply:
    """The reply of create: its status."""
    return _reply("create", status=status)


def remove(status: Status = 0) -> Reply:
    """The reply of remove: its status."""
    return _reply("remove", status=status)


def attr_remove(status: Status = 0) -> Reply:
    """The reply of attr_remove: its status."""
    return _reply("attr_remove", status=status)


def port_update(status: Status = 0) -> Reply:
    """The reply of port_update: its status."""
    return _reply("port_update", status=status)


def trunk_update(status: Status = 0) -> Reply:
    """The reply of trunk_update: its status."""
    return _reply("trunk_update", status=status)


def iscsi_set(status: Status = 0) -> Reply:
    """The reply of iscsi_set: its status."""
    return _reply("iscsi_set", status=status)


def name_to_id(vsan: int = 0, status: Status = 0) -> Reply:
    """The reply of name_to_id: the VSAN of the name."""
    return _reply("name_to_id", vsan=vsan, status=status)


def state(state: int = 0) -> Reply:
    """The reply of state: the VSAN's state word (a vsan.VsanState)."""
    return _reply("state", state=int(state))


def port(vsan: int = 0, status: Status = 0) -> Reply:
    """The reply of port: the port's VSAN."""
    return _reply("port", vsan=vsan, status=status)


def port_active(ports: Iterable[int] = (), vsans: Iterable[int] = (), status: Status = 0) -> Reply:
    """The reply of port_active: each port with its VSAN (as long as each other)."""
    return _reply("port_active", ports=[int(p) for p in ports], vsans=[int(v) for v in vsans], status=status)


def trunk(vsans: Iterable[int] = (), status: Status = 0) -> Reply:
    """The reply of trunk: the port's trunk VSANs."""
    return _reply("trunk", vsans=_vsans(vsans), status=status)


def find(vsans: Iterable[int] = (), status: Status = 0) -> Reply:
    """The reply of find: the VSANs found."""
    return _reply("find", vsans=_vsans(vsans), status=status)


def trunk_active(port: int = 0, vsans: Iterable[int] = (), status: Status = 0) -> Reply:
    """The reply of trunk_active: the port and its active trunk VSANs."""
    return _reply("trunk_active", port=port, vsans=_vsans(vsans), status=status)


def iscsi_get(name: str = "", vsans: Iterable[int] = (), status: Status = 0) -> Reply:
    """The reply of iscsi_get: the device's name and VSANs."""
    return _reply("iscsi_get", name=name, vsans=_vsans(vsans), status=status)


def ascii(text: str = "", status: Status = 0) -> Reply:
    """The reply of ascii: its text."""
    return _reply("ascii", text=text, status=status)


def debug_flags(text: str = "") -> Reply:
    """The reply of debug_flags: its text."""
    return _reply("debug_flags", text=text)


__all__ = [
    "ascii",
    "attr_remove",
    "create",
    "debug_flags",
    "find",
    "iscsi_get",
    "iscsi_set",
    "name_to_id",
    "port",
    "port_active",
    "port_update",
    "remove",
    "state",
    "trunk",
    "trunk_active",
    "trunk_update",
]
