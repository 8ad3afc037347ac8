"""Answers from a capture (a cassette): sim.play(path) and the
vsan_cassette marker, with a capture written here in the format of
docs/capture.md."""

from __future__ import annotations

import struct
from pathlib import Path
from typing import List, Tuple

import pytest

import vsan
from vsan.testing import Simulator

pytest_plugins = ["pytester"]

NAME_TO_ID = 109


def _block(kind: int, body: bytes) -> bytes:
    body += b"\0" * (-len(body) % 4)
    total = 12 + len(body)
    return struct.pack(">II", kind, total) + body + struct.pack(">I", total)


def _record(kind: int, direction: int, token: int, opcode: int, payload: bytes, time_ns: int) -> bytes:
    header = struct.pack(">HBBBBHIIIIIiII", 56, 1, kind, direction, 0, 0, 4242, 4242, 1, opcode, token, 0, 0,
                         len(payload)) + struct.pack(">Q", 0)
    dest = struct.pack(">II", 0xFE000001 if kind == 2 else 0, 0)
    data = header + dest + payload
    return _block(6, struct.pack(">IIIII", 0, time_ns >> 32, time_ns & 0xFFFFFFFF, len(data), len(data)) + data)


def write_capture(path: Path, exchanges: List[Tuple[int, bytes, bytes]]) -> Path:
    """A capture of one session whose requests got these replies."""
    shb = _block(0x0A0D0D0A, struct.pack(">IHHq", 0x1A2B3C4D, 1, 0, -1) + struct.pack(">I", 0))
    idb = _block(1, struct.pack(">HHI", 147, 0, 0) + struct.pack(">HH", 9, 1) + b"\x09\0\0\0" + struct.pack(">I", 0))
    records = b""
    t = 1_700_000_000_000_000_000
    for token, (opcode, request, reply) in enumerate(exchanges, 1):
        records += _record(2, 1, token, opcode, request, t) + _record(3, 2, token, opcode, reply, t + 500)
        t += 1000
    path.write_bytes(shb + idb + records)
    return path


def name_request(name: str) -> bytes:
    return struct.pack(">I", len(name)) + name.encode() + b"\0"


def test_play_answers_in_capture_order_then_serves(tmp_path: Path) -> None:
    capture = write_capture(tmp_path / "c.pcapng", [(NAME_TO_ID, name_request("east"), struct.pack(">II", 0, 77))])
    with Simulator(seed={"vsans": [{"id": 10, "name": "east"}]}) as sim:
        answers = sim.play(capture)
        assert answers["recorded"] == 1
        with sim.client() as client:
            assert client.id_of("east") == 77
            assert client.id_of("east") == 10
        assert [c.get("cassette") for c in sim.calls()] == ["answered", None]
        sim.play(capture, strict=True, status="vsan_not_found")
        with sim.client() as client:
            assert client.id_of("east") == 77
            with pytest.raises(vsan.VsanNotFoundError):
                client.id_of("west")
        sim.reset()
        assert sim.control("answers")["answers"] is None


MARKED = '''
import pytest


@pytest.mark.vsan_seed({"vsans": [{"id": 10, "name": "east"}]})
@pytest.mark.vsan_cassette("c.pcapng")
def test_marked(vsan_sim, vsan_client):
    assert vsan_client.id_of("east") == 77
    assert vsan_sim.calls()[-1]["cassette"] == "answered"


@pytest.mark.vsan_cassette("c.pcapng", strict=True)
def test_strict(vsan_sim, vsan_client):
    assert vsan_client.id_of("east") == 77
    with pytest.raises(Exception):
        vsan_client.id_of("west")


@pytest.mark.vsan_cassette()
def test_no_path(vsan_sim):
    pass
'''


def test_the_marker(pytester: pytest.Pytester) -> None:
    write_capture(pytester.path / "c.pcapng", [(NAME_TO_ID, name_request("east"), struct.pack(">II", 0, 77))])
    pytester.makepyfile(test_marked=MARKED)
    result = pytester.runpytest("-p", "vsan.testing")
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["*vsan_cassette takes one path*"])
