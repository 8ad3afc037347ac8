"""How status words become exceptions: one table, through a faulted
simulator, and the failures that the transport itself produces."""

from __future__ import annotations

import socket
from pathlib import Path

import pytest

import vsan
from vsan import Opcode
from vsan.testing import Simulator

MAPPING = [
    (vsan.VSAN_ERR_NOT_FOUND, vsan.NotFoundError, "not found"),
    (vsan.VSAN_ERR_FAILURE, vsan.FailureError, "malformed"),
    (vsan.VSAN_ERR_RECV, vsan.RecvError, "receiv"),
    (vsan.VSAN_ERR_TRANSPORT, vsan.TransportError, "transport"),
    (0x40190102, vsan.ManagerError, "manager status"),
    (0x00000001, vsan.ManagerError, "manager status"),
]


@pytest.mark.parametrize("status,error,text", MAPPING, ids=[f"{m[0]:#x}" for m in MAPPING])
def test_a_status_word_raises_its_exception(
    vsan_sim: Simulator, vsan_client: vsan.Client, status: int, error: type, text: str
) -> None:
    vsan_sim.fault(Opcode.REMOVE, status=status)
    with pytest.raises(vsan.VsanError) as raised:
        vsan_client.remove(10)
    assert type(raised.value) is error
    assert raised.value.status == status
    assert str(raised.value) == f"{vsan.strerror(status)} ({status:#010x})"
    assert text in vsan.strerror(status)
    assert vsan_sim.calls()[-1]["status"] == status


def test_the_library_codes_share_the_transport_base() -> None:
    assert issubclass(vsan.RecvError, vsan.TransportError)
    assert issubclass(vsan.ReplyTimeout, vsan.RecvError)
    for _, error, _ in MAPPING:
        assert issubclass(error, vsan.VsanError)


def test_a_cut_reply_is_a_failure(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.NAME_TO_ID, truncate=6)
    with pytest.raises(vsan.FailureError):
        vsan_client.id_of("east")


def test_a_closed_connection_is_a_receive_error(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.fault(Opcode.STATE, close=True, count=1)
    with pytest.raises(vsan.RecvError) as raised:
        vsan_client.state(10)
    assert raised.value.status == vsan.VSAN_ERR_RECV
    assert raised.value.detail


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
    with pytest.raises(vsan.RecvError):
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
