"""The seed that the client tests start from."""

from __future__ import annotations

from typing import Any, Dict

import pytest

DEVICE = "iqn.2026-12.test:disk"

SEED: Dict[str, Any] = {
    "vsans": [
        {"id": 10, "name": "east", "attributes": {"7": {"str": "blue"}}},
        {"id": 20, "name": "west", "state": 2},
        {"id": 30, "name": "eth", "media": 2},
    ],
    "globals": {"1": {"5": {"u32": 9}}},
    "ports": [{"port": 1, "vsan": 10, "trunk": [10, 20]}, {"port": 2, "vsan": 20}],
    "iscsi": [{"name": DEVICE, "list_word": 7, "vsans": [10, 20]}],
    "fctimers": [{"selector": 1, "vsan": 10, "value": 2000}],
    "texts": {"debug_flags": "flags: on\n", "ascii": "vsan 10 east\n"},
}


def alive(pid: int) -> bool:
    """True while the process runs (a zombie that nobody reaped has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.fixture
def vsan_seed() -> Dict[str, Any]:
    return SEED


pytest_plugins = ["pytester"]
