"""The typed shapes of what the simulator hands out, for mypy --strict."""

from __future__ import annotations

import sys
from typing import Any, Dict, List, Mapping, Union

if sys.version_info >= (3, 11):
    from typing import NotRequired, TypedDict
else:  # pragma: no cover - older interpreters check the required keys only
    from typing import TypedDict

    NotRequired = Union


class CallEntry(TypedDict):
    """One entry of the call log (docs/simulator.md).  status is None when
    no reply was sent; fault names the fault that was applied, handler what
    a scripted handler answered ("serve", "status", "payload", "fail",
    "timeout"), error why a request could not be parsed."""

    time: str
    session: str
    vdc: int
    opcode: int
    request: str
    args: Dict[str, Any]
    status: Union[int, None]
    fault: NotRequired[str]
    handler: NotRequired[str]
    error: NotRequired[str]


# An attribute value of a seed: exactly one of the members.
Value = TypedDict("Value", {"u32": int, "str": str, "hex": str}, total=False)


class SeedVsan(TypedDict, total=False):
    id: int
    name: str
    state: int
    media: int
    attributes: Dict[str, Value]


class SeedPort(TypedDict, total=False):
    port: int
    vsan: int
    trunking_arg: int
    trunk: List[int]


class SeedIscsi(TypedDict, total=False):
    name: str
    list_word: int
    vsans: List[int]


class SeedFcTimer(TypedDict):
    selector: int
    vsan: int
    value: int


class Seed(TypedDict, total=False):
    """A database in the seed's schema (docs/simulator.md), as seeds are
    written and dump() returns it."""

    vsans: List[SeedVsan]
    globals: Dict[str, Dict[str, Value]]
    ports: List[SeedPort]
    iscsi: List[SeedIscsi]
    fctimers: List[SeedFcTimer]
    texts: Dict[str, str]
    faults: List[Dict[str, Any]]


class FaultEntry(TypedDict, total=False):
    """A fault in force, as faults() lists it."""

    request: str
    opcode: int
    status: int
    truncate: int
    delay_ms: int
    no_reply: bool
    close: bool
    count: int
    skip: int
    match: Dict[str, Any]
    session: str


SeedLike = Union[Seed, Mapping[str, Any]]
