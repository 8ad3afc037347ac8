"""decode_reply and decode_notification on captured bytes: the value each
request's Client method returns, or the error it raises."""

from __future__ import annotations

from typing import Any, Iterable

import pytest

import vsan
from vsan import VsanState


def w(*words: int) -> bytes:
    return b"".join(x.to_bytes(4, "big") for x in words)


def bitmap(ids: Iterable[int]) -> bytes:
    bits = bytearray(512)
    for i in ids:
        bits[i // 8] |= 0x80 >> (i % 8)
    return bytes(bits)


def tlv(attr_id: int, value: bytes) -> bytes:
    return w(attr_id, len(value)) + value


MANAGER = 0x40190102

REPLIES = [
    pytest.param(110, w(0), None, id="create"),
    pytest.param(111, w(0, 99), None, id="remove-ignores-tail"),
    pytest.param(109, w(0, 10), 10, id="name-to-id"),
    pytest.param(108, w(1), VsanState.ACTIVE, id="state-active"),
    pytest.param(108, w(2), VsanState.SUSPENDED, id="state-suspended"),
    pytest.param(107, w(0, 512) + bitmap([1, 4095]), frozenset({1, 4095}), id="find"),
    pytest.param(
        105,
        w(0, 10, 3) + tlv(1, w(1)) + tlv(2, w(1)) + tlv(7, b"ab"),
        vsan.AttrReply(10, {1: w(1), 2: w(1), 7: b"ab"}),
        id="search-update-new-list",
    ),
    pytest.param(105, w(0, 10, 1) + tlv(7, b"") , vsan.AttrReply(10, {}), id="search-update-zero-length-tlv"),
    pytest.param(106, w(0, 2) + tlv(5, b"xyz") + tlv(6, w(9)), {5: b"xyz", 6: w(9)}, id="global"),
    pytest.param(112, w(0), None, id="attr-remove"),
    pytest.param(113, w(0, 5) + b"hello\0", "hello", id="ascii"),
    pytest.param(134, b"flags: none\n\0", "flags: none\n", id="debug-flags"),
    pytest.param(114, w(0, 20), 20, id="port-show"),
    pytest.param(115, w(0, 2, 1, 2, 1, 3), vsan.PortActive((1, 2), (3,)), id="port-active"),
    pytest.param(115, w(0, 0, 0), vsan.PortActive((), ()), id="port-active-empty"),
    pytest.param(116, w(0, 512) + bitmap([10, 20]), frozenset({10, 20}), id="trunk-show"),
    pytest.param(117, w(7, 0, 512) + bitmap([3]), vsan.TrunkActive(7, frozenset({3})), id="trunk-active"),
    pytest.param(118, w(0), None, id="port-set"),
    pytest.param(119, w(0), None, id="trunk-set"),
    pytest.param(120, w(0, 2) + b"AAAAAAAA" + b"BBBBBBBB", (b"AAAAAAAA", b"BBBBBBBB"), id="members"),
    pytest.param(121, w(0, 0), (), id="trunk-members-empty"),
    pytest.param(
        141,
        w(0, 512) + bitmap([1, 10]) + b"iqn.dev\0",
        vsan.IscsiList("iqn.dev", frozenset({1, 10})),
        id="iscsi-get",
    ),
    pytest.param(142, w(0), None, id="iscsi-set"),
    pytest.param(
        8002,
        w(0, 3) + b"\xff" + bitmap([1, 4095]) + w(2, 2000, 10000),
        vsan.FcTimerValues(3, 255, {1: 2000, 4095: 10000}),
        id="fctimer",
    ),
]


@pytest.mark.parametrize("opcode,data,expected", REPLIES)
def test_decode_reply_gives_what_the_client_returns(opcode: int, data: bytes, expected: Any) -> None:
    assert vsan.decode_reply(opcode, data) == expected


def test_new_list_keeps_reply_order() -> None:
    reply = vsan.decode_reply(105, w(0, 1, 3) + tlv(3, b"c") + tlv(1, b"a") + tlv(2, b"b"))
    assert isinstance(reply, vsan.AttrReply)
    assert list(reply.attributes) == [3, 1, 2]


BAD_REPLIES = [
    pytest.param(110, b"\0\0\0", vsan.FailureError, id="status-cut-short"),
    pytest.param(110, w(MANAGER), vsan.ManagerError, id="manager-status"),
    pytest.param(109, w(0), vsan.FailureError, id="name-to-id-without-id"),
    pytest.param(109, w(MANAGER, 10), vsan.ManagerError, id="name-to-id-refused"),
    pytest.param(108, b"\0\0", vsan.FailureError, id="state-cut-short"),
    pytest.param(107, w(0, 511) + bitmap([]), vsan.FailureError, id="find-bitmap-length"),
    pytest.param(107, w(MANAGER, 512) + bitmap([1]), vsan.ManagerError, id="find-refused"),
    pytest.param(105, w(0, 10, 2) + tlv(1, b"a"), vsan.FailureError, id="search-update-count-past-end"),
    pytest.param(105, w(0, 10, 1) + w(1, 9) + b"ab", vsan.FailureError, id="search-update-tlv-past-end"),
    pytest.param(113, w(0, 5) + b"hello", vsan.FailureError, id="ascii-unterminated"),
    pytest.param(134, b"no end", vsan.FailureError, id="debug-flags-unterminated"),
    pytest.param(115, w(0, 3, 1), vsan.FailureError, id="port-active-list-past-end"),
    pytest.param(116, w(0, 512) + bitmap([])[:100], vsan.FailureError, id="trunk-bitmap-cut-short"),
    pytest.param(120, w(0, 3) + bytes(23), vsan.FailureError, id="members-past-end"),
    pytest.param(120, w(0, 0x20000000), vsan.FailureError, id="members-count-overflow"),
    pytest.param(141, w(0, 512) + bitmap([1]) + b"no-nul", vsan.FailureError, id="iscsi-name-unterminated"),
    pytest.param(8002, w(0, 3) + b"\0" + bitmap([1, 2]) + w(1, 5), vsan.FailureError, id="fctimer-count-short"),
]


@pytest.mark.parametrize("opcode,data,error", BAD_REPLIES)
def test_decode_reply_raises_what_the_client_raises(opcode: int, data: bytes, error: type) -> None:
    with pytest.raises(error) as caught:
        vsan.decode_reply(opcode, data)
    if error is vsan.ManagerError:
        assert caught.value.status == MANAGER


def test_decode_reply_refuses_an_unknown_opcode() -> None:
    with pytest.raises(ValueError, match="opcode 999"):
        vsan.decode_reply(999, w(0))


def range_single(state_change: int, *records: bytes) -> bytes:
    return w(0, 11, 12, 13, state_change, len(records)) + b"".join(records)


def range_form(*records: bytes) -> bytes:
    head = w(1)
    for ids in ([1], [2], [3], [4], [5]):
        head += w(512) + bitmap(ids)
    return head + w(len(records)) + b"".join(records)


NOTIFICATIONS = [
    pytest.param("vsan_deleted", w(1, 2, 3) + b"tail", vsan.VsanDeleted((1, 2, 3)), id="vsan-deleted"),
    pytest.param("fctimer", w(0, 0xFFFFFFFF) + bytes(16), vsan.FcTimerChanged(False), id="fctimer-no-value"),
    pytest.param(vsan.NotificationKind.FCTIMER, w(0, 0) + bytes(16), vsan.FcTimerChanged(True), id="fctimer-value"),
    pytest.param(
        "range_config",
        range_single(1, tlv(1, w(2)), tlv(7, b"ab"), tlv(7, b"zz"), tlv(2, w(1))),
        vsan.RangeConfigChange(
            is_range=0,
            info_words=(11, 12, 13),
            state_change=1,
            info_vsans=None,
            state_vsans=None,
            attribute_ids=(1, 7, 7, 2),
            attributes={1: w(2), 7: b"ab", 2: w(1)},
            state=VsanState.SUSPENDED,
            media_type=vsan.MediaType.FC,
        ),
        id="range-single",
    ),
    pytest.param(
        "range_config",
        range_form(tlv(1, b"\0\1")),
        vsan.RangeConfigChange(
            is_range=1,
            info_words=None,
            state_change=None,
            info_vsans=(frozenset({1}), frozenset({2}), frozenset({3})),
            state_vsans=(frozenset({4}), frozenset({5})),
            attribute_ids=(1,),
            attributes={1: b"\0\1"},
            state=None,
            media_type=None,
        ),
        id="range-form-state-not-a-word",
    ),
    pytest.param(
        "iscsi_list",
        b"iqn.dev\0" + w(7, 512) + bitmap([1, 10]),
        vsan.IscsiListChanged("iqn.dev", 7, frozenset({1, 10})),
        id="iscsi-list",
    ),
]


@pytest.mark.parametrize("kind,data,expected", NOTIFICATIONS)
def test_decode_notification(kind: Any, data: bytes, expected: Any) -> None:
    assert vsan.decode_notification(kind, data) == expected


BAD_NOTIFICATIONS = [
    pytest.param("vsan_deleted", w(1, 2) + b"\0\0\0", id="vsan-deleted-11-bytes"),
    pytest.param("fctimer", w(1, 0) + bytes(16), id="fctimer-first-word"),
    pytest.param("fctimer", w(0, 0) + bytes(15), id="fctimer-23-bytes"),
    pytest.param("range_config", range_single(0)[:23], id="range-single-short"),
    pytest.param("range_config", range_form()[:2587], id="range-form-short"),
    pytest.param("range_config", range_single(0, tlv(7, b"abc"))[:-1], id="range-record-past-end"),
    pytest.param("iscsi_list", b"iqn.dev", id="iscsi-name-unterminated"),
    pytest.param("iscsi_list", b"iqn.dev\0" + w(7, 512) + bitmap([])[:511], id="iscsi-bitmap-short"),
]


@pytest.mark.parametrize("kind,data", BAD_NOTIFICATIONS)
def test_decode_notification_refuses_malformed_messages(kind: str, data: bytes) -> None:
    with pytest.raises(vsan.FailureError):
        vsan.decode_notification(kind, data)


@pytest.mark.parametrize("kind", ["vsan_removed", 0x00010009, -1])
def test_decode_notification_refuses_an_unknown_kind(kind: Any) -> None:
    with pytest.raises(ValueError):
        vsan.decode_notification(kind, w(0, 0, 0))


def test_port_list_round_trip() -> None:
    entries = [vsan.PortListEntry(7, b"ABCDEFGH"), vsan.PortListEntry(0xFFFFFFFF, bytes(8))]
    data = vsan.encode_port_list(entries)
    assert len(data) == 4 + 12 * 2 and data[:4] == w(2)
    assert data[8:16] == b"ABCDEFGH"
    assert vsan.decode_port_list(data) == entries
    assert vsan.decode_port_list(vsan.encode_port_list([(3, b"12345678")])) == [vsan.PortListEntry(3, b"12345678")]


def test_port_list_refuses_bad_entries_and_short_payloads() -> None:
    with pytest.raises(ValueError):
        vsan.encode_port_list([(1, b"short")])
    with pytest.raises(vsan.FailureError):
        vsan.decode_port_list(w(2) + bytes(12))


def test_bulk_attributes_in_payload_order() -> None:
    data = w(0xAB, 0) + tlv(1, w(5)) + tlv(9, b"hi")
    assert vsan.decode_bulk_attributes(data) == [vsan.BulkRecord(0xAB, 1, w(5)), vsan.BulkRecord(0xAB, 9, b"hi")]
    assert vsan.decode_bulk_attributes(w(0, 0)) == []
    with pytest.raises(vsan.ManagerError):
        vsan.decode_bulk_attributes(w(0, MANAGER) + tlv(1, w(5)))
    with pytest.raises(vsan.FailureError):
        vsan.decode_bulk_attributes(w(0, 0) + w(1, 8) + b"abc")


def test_advanced_find_reply() -> None:
    data = w(0, 512) + bitmap([2]) + tlv(6, b"value")
    assert vsan.decode_find_advanced(data) == (frozenset({2}), 6, b"value")
    with pytest.raises(vsan.FailureError):
        vsan.decode_find_advanced(data[:-1])


def test_the_request_table_is_the_librarys() -> None:
    table = vsan.requests()
    assert len(table) == 21 and table["name_to_id"] == 109 and table["fctimer"] == 8002
    assert {o.name.lower(): int(o) for o in vsan.Opcode} == table
    for name, opcode in table.items():
        assert vsan.request_opcode(name) == vsan.request_opcode(opcode) == opcode
    with pytest.raises(ValueError, match="unknown request 'id'.*name_to_id"):
        vsan.request_opcode("id")
    assert [vsan.notification_name(k) for k in vsan.NotificationKind] == [
        "vsan_deleted", "fctimer", "range_config", "iscsi_list"]
