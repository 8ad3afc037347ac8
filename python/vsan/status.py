"""Status words as constants: the library's own codes and the refusals of
the host's VSAN manager (vsan-simd), named as vsan_host_status_name names
them upper-cased (0x40190103 "vsan_exists" is VSAN_EXISTS).

    with pytest.raises(vsan.VsanError) as refused:
        client.create(10, "east")
    assert refused.value.status == vsan.status.VSAN_EXISTS

vsan.status.name(word) and vsan.status.text(word) give the host's name and
sentence for any word; vsan.status.from_name("vsan_exists") goes back.
"""

from __future__ import annotations

from typing import Dict, Optional

OK = 0x00000000
NOT_FOUND = 0x40190002
FAILURE = 0x40190008
RECV = 0x40190010
TRANSPORT = 0x40190011

VSAN_ID_INVALID = 0x40190101
VSAN_NOT_FOUND = 0x40190102
VSAN_EXISTS = 0x40190103
NAME_IN_USE = 0x40190104
NAME_INVALID = 0x40190105
ATTR_NOT_FOUND = 0x40190106
ATTR_BAD_LENGTH = 0x40190107
ATTR_REQUIRED = 0x40190108
ATTR_SPACE_FULL = 0x40190109
PORT_NOT_FOUND = 0x4019010A
PORT_ID_INVALID = 0x4019010B
REPLY_TOO_LARGE = 0x4019010C
MALFORMED = 0x4019010D
UNKNOWN_OPCODE = 0x4019010E
NO_MEMORY = 0x4019010F
STATE_WRITE_FAILED = 0x40190110
VDC_UNKNOWN = 0x40190111
TABLE_FULL = 0x40190112
ATTR_READ_ONLY = 0x40190113
HANDLER_FAILED = 0x40190114

#: Every manager status word above, by its host name.
MANAGER_STATUSES: Dict[str, int] = {
    "vsan_id_invalid": VSAN_ID_INVALID,
    "vsan_not_found": VSAN_NOT_FOUND,
    "vsan_exists": VSAN_EXISTS,
    "name_in_use": NAME_IN_USE,
    "name_invalid": NAME_INVALID,
    "attr_not_found": ATTR_NOT_FOUND,
    "attr_bad_length": ATTR_BAD_LENGTH,
    "attr_required": ATTR_REQUIRED,
    "attr_space_full": ATTR_SPACE_FULL,
    "port_not_found": PORT_NOT_FOUND,
    "port_id_invalid": PORT_ID_INVALID,
    "reply_too_large": REPLY_TOO_LARGE,
    "malformed": MALFORMED,
    "unknown_opcode": UNKNOWN_OPCODE,
    "no_memory": NO_MEMORY,
    "state_write_failed": STATE_WRITE_FAILED,
    "vdc_unknown": VDC_UNKNOWN,
    "table_full": TABLE_FULL,
    "attr_read_only": ATTR_READ_ONLY,
    "handler_failed": HANDLER_FAILED,
}


def name(status: int) -> Optional[str]:
    """The host's name of a status word ("vsan_not_found", "transport",
    "ok"), or None for a word it does not know."""
    from ._vsan import status_name

    return status_name(status)


def text(status: int) -> str:
    """The host's sentence for a status word ("no such VSAN"); for a word
    it does not know, a sentence that says so and shows it in hex."""
    from ._vsan import status_text

    return status_text(status)


def from_name(status_name: str) -> int:
    """The word of a status name as name() gives it, or the word itself
    written as a number ("0x40190102"); ValueError for anything else."""
    from ._vsan import status_from_name

    return status_from_name(status_name)
