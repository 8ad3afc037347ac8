"""Values that the client hands out: enums for the manager's words and
small frozen records for replies and notifications."""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Dict, FrozenSet, Optional, Tuple


class _OpenIntEnum(enum.IntEnum):
    """An IntEnum that also takes values it has no name for, since the
    manager defines the words; such a value gets a name of its own."""

    @classmethod
    def _missing_(cls, value: object) -> Optional["_OpenIntEnum"]:
        if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 0xFFFFFFFF:
            return None
        member = int.__new__(cls, value)
        member._name_ = f"UNKNOWN_{value:#x}"
        member._value_ = value
        return member


class VsanState(_OpenIntEnum):
    """The state word of a VSAN, as the manager reports it."""

    ACTIVE = 1
    SUSPENDED = 2


class MediaType(_OpenIntEnum):
    """The media type attribute of a VSAN."""

    FC = 1


class Attr(enum.IntEnum):
    """Attribute ids that the library itself gives a meaning."""

    STATE = 1
    MEDIA_TYPE = 2


class Opcode(enum.IntEnum):
    """The opcodes of the library's requests; the lower-case name of each is
    the request's name in the simulator's call log."""

    ATTR_UPDATE = 105
    GLOBAL_ATTR_UPDATE = 106
    FIND = 107
    STATE = 108
    NAME_TO_ID = 109
    CREATE = 110
    REMOVE = 111
    ATTR_REMOVE = 112
    ASCII = 113
    PORT = 114
    PORT_ACTIVE = 115
    TRUNK = 116
    TRUNK_ACTIVE = 117
    PORT_UPDATE = 118
    TRUNK_UPDATE = 119
    MEMBERS = 120
    TRUNK_MEMBERS = 121
    DEBUG_FLAGS = 134
    ISCSI_GET = 141
    ISCSI_SET = 142
    FCTIMER = 8002


class NotificationKind(enum.IntEnum):
    """The kinds of notification that the manager sends to subscribers."""

    VSAN_DELETED = 0x00010001
    FCTIMER = 0x00010002
    RANGE_CONFIG = 0x00010003
    ISCSI_LIST = 0x00010004


@dataclass(frozen=True)
class AttrReply:
    """A search-and-update answer: the VSAN id the reply names and its
    attributes (id -> value bytes, in reply order)."""

    vsan_id: int
    attributes: Dict[int, bytes]


@dataclass(frozen=True)
class PortActive:
    """The active membership of a list of ports (request 115): the two
    lists of the reply, in reply order."""

    ports: Tuple[int, ...]
    second: Tuple[int, ...]


@dataclass(frozen=True)
class TrunkActive:
    """The active trunking membership of a port: the port value that the
    reply hands back and its VSANs."""

    port: int
    vsans: FrozenSet[int]


@dataclass(frozen=True)
class IscsiList:
    """An iSCSI device's VSAN list: the name the reply carries and its VSANs."""

    name: str
    vsans: FrozenSet[int]


@dataclass(frozen=True)
class FcTimerValues:
    """Per-VSAN FC timer values: the selector and flag of the reply and the
    value of each VSAN the manager answered for."""

    selector: int
    flag: int
    values: Dict[int, int]


@dataclass(frozen=True)
class PortListEntry:
    """One entry of a port list: an interface index and 8 data bytes."""

    if_index: int
    data: bytes


@dataclass(frozen=True)
class BulkRecord:
    """One attribute record of a bulk attribute reply."""

    head: int
    attr_id: int
    value: bytes


@dataclass(frozen=True)
class VsanDeleted:
    """A VSAN-deleted notification: its three words, as the manager sent them."""

    words: Tuple[int, int, int]

    @property
    def vsan(self) -> int:
        """The first word: the id of the VSAN that went."""
        return self.words[0]


@dataclass(frozen=True)
class FcTimerChanged:
    """An FC-timer notification: has_value is False when the timer word
    says that there is no timer value."""

    has_value: bool


@dataclass(frozen=True)
class RangeConfigChange:
    """A range configuration change.  The single-VSAN form (is_range 0)
    fills info_words and state_change; the range form fills info_vsans and
    state_vsans.  attributes maps each attribute id to the value of its
    first record; state and media_type are those attributes read as words
    when the message carries them as 4-byte values."""

    is_range: int
    info_words: Optional[Tuple[int, int, int]]
    state_change: Optional[int]
    info_vsans: Optional[Tuple[FrozenSet[int], FrozenSet[int], FrozenSet[int]]]
    state_vsans: Optional[Tuple[FrozenSet[int], FrozenSet[int]]]
    attribute_ids: Tuple[int, ...]
    attributes: Dict[int, bytes] = field(default_factory=dict)
    state: Optional[VsanState] = None
    media_type: Optional[MediaType] = None


@dataclass(frozen=True)
class IscsiListChanged:
    """An iSCSI device list-changed notification."""

    name: str
    list_word: int
    vsans: FrozenSet[int]


@dataclass(frozen=True)
class UnknownNotification:
    """A notification of a kind that the library has no decoder for."""

    kind: int
    payload: bytes
