"""How status words become exceptions: one table, through a faulted
simulator, and the failures that the transport itself produces."""

from __future__ import annotations

import os
import pickle
import signal
import socket
from pathlib import Path
from typing import Callable, Optional

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator, SimulatorError

MAPPING = [
    (vsan.VSAN_ERR_NOT_FOUND, vsan.NotFoundError, "not_found"),
    (vsan.VSAN_ERR_FAILURE, vsan.FailureError, "failure"),
    (vsan.VSAN_ERR_RECV, vsan.RecvError, "recv"),
    (vsan.VSAN_ERR_TRANSPORT, vsan.TransportError, "transport"),
    (vsan.status.VSAN_NOT_FOUND, vsan.VsanNotFoundError, "vsan_not_found"),
    (vsan.status.VSAN_EXISTS, vsan.VsanExistsError, "vsan_exists"),
    (vsan.status.HANDLER_FAILED, vsan.HandlerFailedError, "handler_failed"),
    (0x00000001, vsan.ManagerError, None),
]


@pytest.mark.parametrize("status,error,name", MAPPING, ids=[f"{m[0]:#x}" for m in MAPPING])
def test_a_status_word_raises_its_exception(
    vsan_sim: Simulator, vsan_client: vsan.Client, status: int, error: type, name: Optional[str]
) -> None:
    vsan_sim.fault("remove", status=status)
    with pytest.raises(vsan.VsanError) as raised:
        vsan_client.remove(10)
    e = raised.value
    assert type(e) is error
    assert (e.status, e.name, e.request, e.vsan) == (status, name, "remove", 10)
    word = f"{name}, {status:#010x}" if name else f"{status:#010x}"
    assert str(e) == f"remove of VSAN 10: {vsan.status_text(status)} ({word})"
    assert vsan_sim.calls()[-1]["status"] == status


def test_a_status_given_by_name(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.NAME_TO_ID, status="name_invalid", count=1)
    with pytest.raises(vsan.NameInvalidError) as raised:
        vsan_client.id_of("east")
    assert str(raised.value).startswith("name_to_id: ")
    assert "(name_invalid, 0x40190105)" in str(raised.value)


def test_every_manager_status_has_its_constant_and_class() -> None:
    words = vsan.status.MANAGER_STATUSES
    assert len(set(words.values())) == len(words) == 20
    for name, word in words.items():
        assert vsan.status_name(word) == name
        assert vsan.status.from_name(name) == word
        assert getattr(vsan.status, name.upper()) == word
        cls = vsan.errors.class_for(word)
        assert issubclass(cls, vsan.ManagerError) and cls is not vsan.ManagerError
        assert cls.__name__ == "".join(p.capitalize() for p in name.split("_")) + "Error"
        assert vsan.status_text(word) and "0x" not in vsan.status_text(word)
    assert vsan.status_name(0x40190199) is None
    assert "0x40190199" in vsan.status_text(0x40190199)
    for bad in ("no_such_status", " 5", "+5", "-1", "0x", "0x-5", "4294967296", ""):
        with pytest.raises(ValueError):
            vsan.status.from_name(bad)
    assert vsan.status.from_name("0x40190102") == 0x40190102
    assert vsan.status.from_name("010") == 10


def test_the_library_codes_share_the_transport_base() -> None:
    assert issubclass(vsan.RecvError, vsan.TransportError)
    assert issubclass(vsan.ReplyTimeout, vsan.RecvError)
    assert issubclass(vsan.TransportError, OSError)
    assert issubclass(vsan.ReplyTimeout, TimeoutError)
    for _, error, _ in MAPPING:
        assert issubclass(error, vsan.VsanError)


def test_an_error_survives_pickling() -> None:
    e = vsan.VsanExistsError(vsan.status.VSAN_EXISTS, "x", request="create", vsan=10)
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is vsan.VsanExistsError and str(back) == str(e)


def test_state_raises_a_refusal(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    for call in (vsan_client.state, vsan_client.is_active):
        with pytest.raises(vsan.VsanNotFoundError) as raised:
            call(99)
        assert (raised.value.request, raised.value.vsan) == ("state", 99)
    # the library's own answer stays available
    assert vsan_client.state_word(99) == vsan.status.VSAN_NOT_FOUND
    assert vsan_client.state(10) is vsan.VsanState.ACTIVE


def test_a_cut_reply_is_a_failure(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.NAME_TO_ID, truncate=6)
    with pytest.raises(vsan.FailureError):
        vsan_client.id_of("east")


LIBRARY_REFUSES = [
    ("name_to_id", lambda c: c.id_of("east")),
    ("state", lambda c: c.state(10)),
    ("attr_update", lambda c: c.attrs(10)),
    ("global_attr_update", lambda c: c.global_attrs(fcoe_vdc=True)),
    ("find", lambda c: c.list()),
    ("port", lambda c: c.port_show(1)),
    ("trunk_active", lambda c: c.trunk_active(1)),
    ("members", lambda c: c.members(10)),
    ("iscsi_get", lambda c: c.iscsi_get("d")),
    ("fctimer", lambda c: c.fctimer(1, {10})),
]


@pytest.mark.parametrize("request_name,call", LIBRARY_REFUSES, ids=[r[0] for r in LIBRARY_REFUSES])
def test_a_reply_the_library_refuses_is_refused_from_python(
    vsan_sim: Simulator, vsan_client: vsan.Client, request_name: str, call: Callable[[vsan.Client], object]
) -> None:
    vsan_sim.fault(request_name, truncate=2, count=1)
    with pytest.raises(vsan.FailureError) as raised:
        call(vsan_client)
    assert (raised.value.status, raised.value.request) == (vsan.VSAN_ERR_FAILURE, request_name)
    with pytest.raises(vsan.FailureError):
        vsan.decode_reply(request_name, bytes(2))
    call(vsan_client)  # the next one is answered


def test_a_closed_connection_is_a_receive_error(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.STATE, close=True, count=1)
    with pytest.raises(vsan.RecvError) as raised:
        vsan_client.state(10)
    assert raised.value.status == vsan.VSAN_ERR_RECV
    assert raised.value.detail


def test_a_dead_simulator_says_how_it_died(vsan_sim: Simulator) -> None:
    os.kill(vsan_sim.pid, signal.SIGKILL)
    with pytest.raises(SimulatorError) as raised:
        vsan_sim.dump()
    assert raised.value.returncode == -signal.SIGKILL
    assert "killed by signal 9" in str(raised.value)


def test_a_missing_simulator_is_named(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("VSAN_SIMD", "/missing")
    with pytest.raises(SimulatorError, match="VSAN_SIMD=/missing"):
        Simulator().start()


def test_no_reply_within_the_timeout(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=0.3)
    vsan_sim.fault(Opcode.NAME_TO_ID, no_reply=True, count=1)
    with pytest.raises(vsan.ReplyTimeout) as raised:
        client.id_of("east")
    assert raised.value.status == vsan.VSAN_ERR_RECV
    assert client.id_of("east") == 10  # the session goes on


def test_the_vdc_form_waits_with_the_client_timeout(vsan_sim: Simulator) -> None:
    client = vsan_sim.client(timeout=0.3)
    vsan_sim.fault(Opcode.GLOBAL_ATTR_UPDATE, no_reply=True, count=1)
    with pytest.raises(vsan.ReplyTimeout):
        client.global_get(5, fcoe_vdc=True)
    assert client.global_get(5, fcoe_vdc=True) == vsan.be32(9)


def test_a_manager_that_never_answers_the_bind(tmp_path: Path) -> None:
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as silent:
        silent.bind(str(runtime / "manager.sock"))
        silent.listen()
        with pytest.raises(vsan.ReplyTimeout, match=str(runtime)):
            vsan.Client(runtime_dir=str(runtime), timeout=0.2)
