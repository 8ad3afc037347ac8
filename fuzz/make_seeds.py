#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/):
the payloads of the unit tests' cases, each behind the selector and
argument bytes that the target reads first.  Run it again after changing
a target's input layout, or after adding a request; the files it writes
are checked in.  --check compares the checked-in corpus with what it would
write (names and bytes) and exits 1 on any difference."""
import filecmp
import os
import re
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def request_table():
    """The public table of requests (include/vsan.h), in its order (the
    order of the fuzz targets' selector bytes): [(name, opcode)]."""
    with open(os.path.join(HERE, "..", "include", "vsan.h")) as f:
        text = f.read()
    ops = {m[1]: int(m[2]) for m in re.finditer(r"#define VSAN_OP_(\w+)\s+(\d+)u", text)}
    body = re.search(r"vsan_request_table\(size_t \*count\)\s*\{(.*?)\};", text, re.S)[1]
    return [(name, ops[op]) for op, name in re.findall(r'\{VSAN_OP_(\w+), "(\w+)"\}', body)]


REQUESTS = request_table()


def w(*words):
    return b"".join(struct.pack(">I", x & 0xFFFFFFFF) for x in words)


def bitmap(*vsans):
    b = bytearray(512)
    for v in vsans:
        b[v // 8] |= 0x80 >> (v % 8)
    return bytes(b)


def tlv(attr_id, value):
    return w(attr_id, len(value)) + value


BM = bitmap(1, 4095)

seeds = {
    "word_replies": {
        "create_ok": b"\x00" + w(0),
        "remove_status": b"\x01" + w(0x1234),
        "state_short": b"\x02" + b"\x00\x00\x01",
        "attr_remove_extra": b"\x03" + w(0, 99),
        "update_port": b"\x04" + w(5),
        "update_trunk": b"\x05" + w(0),
        "iscsi_set_short": b"\x06" + b"\x00\x00\x00",
        "name_to_id": b"\x81" + w(0, 10),
        "name_to_id_status": b"\x81" + w(7, 10),
        "name_to_id_short": b"\x81" + w(0) + b"\x00\x00\x0a",
        "port_membership": b"\x80" + w(0, 3),
    },
    "text_replies": {
        "flags": b"\x01" + b"debug on\x00",
        "flags_empty": b"\x01" + b"\x00",
        "flags_unterminated": b"\x01" + b"abc",
        "ascii": b"\x00" + w(0, 5) + b"hello\x00",
        "ascii_empty": b"\x00" + w(0, 0) + b"\x00",
        "ascii_status": b"\x00" + w(7, 5) + b"hello\x00",
        "ascii_overlong": b"\x00" + w(0, 2) + b"hello\x00",
        "ascii_short": b"\x00" + w(0) + b"\x00\x00",
    },
    "attr_replies": {
        "empty": b"\x00" + w(0, 10, 0),
        "count_two_one_tlv": b"\x00" + w(0, 10, 2) + tlv(1, b"abcd"),
        "count_one_two_tlvs": b"\x00" + w(0, 10, 1) + tlv(1, b"abcd") + tlv(2, b"xy"),
        "new_list_three": b"\x00" + w(0, 10, 3) + tlv(1, w(1)) + tlv(2, w(1)) + tlv(3, b"zz"),
        "zero_length_tlv": b"\x00" + w(0, 10, 2) + tlv(1, b"") + tlv(2, b"v"),
        "tlv_too_long": b"\x00" + w(0, 10, 1) + w(1, 9) + b"abc",
        "status": b"\x00" + w(0x40190002),
        "global": b"\x01" + w(0, 1) + tlv(7, b"wxyz"),
        "merge_get": b"\x02\x00\x07\x00" + w(0, 10, 1) + tlv(7, b"abcd"),
        "merge_set_same_len": b"\x02\x00\x07\x04abcd" + w(0, 10, 1) + tlv(7, b"wxyz"),
        "merge_set_other_len": b"\x02\x01\x07\x04abcd\x08\x00" + w(0, 10, 2) + tlv(7, b"xy") + tlv(8, b"pq"),
        "merge_global_add": b"\x03\x00\x01\x00" + w(0, 2) + tlv(2, b"new") + tlv(1, w(1)),
    },
    "query_replies": {
        "plain": b"\x00\x00" + w(0) + w(0, 512) + bitmap(1),
        "plain_511": b"\x00\x00" + w(0) + w(0, 511) + bitmap(1),
        "plain_status": b"\x00\x00" + w(0) + w(5, 512) + bitmap(2),
        "advanced": b"\x01\x00" + w(0) + w(0, 512) + BM + tlv(9, b"abcd"),
        "advanced_cut": b"\x01\x00" + w(0) + w(0, 512) + BM + w(9, 8) + b"abcd",
        "advanced_bounded_small": b"\x01\x82" + w(0) + w(0, 512) + BM + tlv(9, b"abcd"),
        "bulk_two": b"\x02\x00" + w(0) + w(0x11, 0) + tlv(1, w(1)) + tlv(2, b"ab"),
        "bulk_empty": b"\x02\x00" + w(0) + w(0x11, 0),
        "bulk_status": b"\x02\x00" + w(0) + w(0x11, 3) + tlv(1, w(1)),
        "bulk_cut": b"\x02\x00" + w(0) + w(0x11, 0) + w(1, 6) + b"ab",
        "bulk_cursor_mid": b"\x82\x00" + w(20) + w(0x11, 0) + tlv(1, w(1)) + tlv(2, b"ab"),
        "bulk_bounded": b"\x02\x83" + w(0) + w(0x11, 0) + tlv(1, w(1)) + tlv(2, b"ab"),
    },
    "fctimer_reply": {
        "two_values": b"\x01" + w(0, 3) + b"\xff" + BM + w(2, 2000, 10000),
        "empty": b"\x01" + w(0, 3) + b"\x00" + bitmap() + w(0),
        "extra_value": b"\x01" + w(0, 3) + b"\x01" + BM + w(3, 1, 2, 3),
        "count_low": b"\x01" + w(0, 3) + b"\x01" + BM + w(1, 1, 2),
        "count_negative": b"\x01" + w(0, 3) + b"\x01" + bitmap() + w(0x80000000),
        "values_missing": b"\x01" + w(0, 3) + b"\x01" + BM + w(2, 1),
        "status": b"\x01" + w(6),
        "short": b"\x01" + w(0, 3) + b"\x01" + bitmap()[:100],
        "null_record": b"\x00" + w(0, 3) + b"\x01" + bitmap() + w(0),
    },
    "port_replies": {
        "active": b"\x00" + w(0, 2, 10, 11, 1, 20),
        "active_empty": b"\x00" + w(0, 0, 0),
        "active_status": b"\x00" + w(9),
        "active_q_long": b"\x00" + w(0, 1, 10, 5, 1),
        "active_short": b"\x00" + w(0) + b"\x00\x00",
        "trunk": b"\x01" + w(0, 512) + BM,
        "trunk_511": b"\x01" + w(0, 511) + BM,
        "trunk_status": b"\x01" + w(4, 512) + BM,
        "trunk_cut": b"\x01" + w(0, 512),
        "active_trunk": b"\x02" + w(77, 0, 512) + BM,
        "active_trunk_short": b"\x02" + w(77, 0) + b"\x00\x00\x02",
        "active_trunk_513": b"\x02" + w(77, 0, 513) + BM,
    },
    "listing_replies": {
        "three": b"\x00" + w(0, 3) + bytes(range(24)),
        "three_cut": b"\x01" + w(0, 3) + bytes(range(23)),
        "empty": b"\x00" + w(0, 0),
        "huge_count": b"\x01" + w(0, 0x20000000) + bytes(8),
        "status": b"\x00" + w(3, 1),
        "short": b"\x00" + w(0) + b"\x00\x00\x00",
        "port_list": b"\x02" + w(2) + w(0x01020304) + b"ABCDEFGH" + w(0x05060708) + b"IJKLMNOP" + b"tail",
        "port_list_short": b"\x02" + w(2) + w(1) + b"ABCDEFGH",
        "port_list_tiny": b"\x02" + b"\x00\x01",
        "round_trip": b"\x03" + struct.pack("<I", 7) + b"ABCDEFGH" + struct.pack("<I", 0x10000) + b"IJKLMNOP",
        "round_trip_empty": b"\x03",
    },
    "iscsi": {
        "same_name": b"\x00\x03abc" + w(0, 512) + BM + b"abc\x00",
        "shorter_name": b"\x00\x03abc" + w(0, 512) + BM + b"ab\x00",
        "longer_name": b"\x00\x03abc" + w(0, 512) + BM + b"abcd\x00",
        "unterminated": b"\x00\x03abc" + w(0, 512) + BM + b"ab",
        "len_256": b"\x00\x03abc" + w(0, 256) + BM + b"abc\x00",
        "status": b"\x00\x03abc" + w(5),
        "changed": b"\x01" + w(512) + b"abc\x00" + w(7, 512) + BM,
        "changed_len_0": b"\x01" + w(0) + b"abc\x00" + w(7, 512) + BM,
        "changed_cut": b"\x01" + w(512) + b"abc\x00" + w(7, 512) + BM[:100],
        "changed_no_name": b"\x01" + w(512) + b"abc",
    },
}

single = w(0, 1, 2, 3, 4, 3) + tlv(1, w(1)) + tlv(2, w(1)) + tlv(2, w(2))
rng = w(1) + b"".join(w(512) + bitmap(i + 1) for i in range(5)) + w(2) + tlv(1, b"ab") + tlv(2, w(1))
notify = {
    "deleted": b"\x00\x00\x00" + w(1, 2, 3),
    "deleted_short": b"\x00\x00\x00" + w(1, 2) + b"\x00\x00\x00",
    "fctimer_unset": b"\x01\x00\x00" + w(0, 0xFFFFFFFF, 0, 0, 0, 0),
    "fctimer_set": b"\x01\x00\x00" + w(0, 5, 0, 0, 0, 0),
    "fctimer_first_word": b"\x01\x00\x00" + w(1, 5, 0, 0, 0, 0),
    "info_short": b"\x02\x00\x00" + w(5) + b"\x00" * 6,
    "records_cut": b"\x05\x02\x00" + w(0, 1, 2, 3, 4, 2) + tlv(2, w(1)) + w(3, 9),
}
for sel, name in enumerate(["info", "state_change", "attribute_list", "attr_values", "state", "media"]):
    notify[name + "_single"] = bytes([sel + 2, 2, 0]) + single
    notify[name + "_range"] = bytes([sel + 2, 1, 0x81]) + rng
seeds["notify"] = notify

NAMES = [name for name, _ in REQUESTS]
OPCODE = dict(REQUESTS)


def op(request, payload):
    """A seed of the request named request: its row's selector byte."""
    return bytes([NAMES.index(request)]) + payload


seeds["sim_request_parser"] = {
    "attr_update": op("attr_update", w(10, 2) + tlv(7, b"") + tlv(1, w(1))),
    "attr_update_count_long": op("attr_update", w(10, 3) + tlv(7, b"")),
    "global_attr_update": op("global_attr_update", w(1) + tlv(2, b"xy")),
    "find": op("find", w(1, 4, 1)),
    "state": op("state", w(10)),
    "name_to_id": op("name_to_id", w(3) + b"abc\x00"),
    "name_to_id_nul_early": op("name_to_id", w(3) + b"a\x00c\x00"),
    "create": op("create", w(10, 0, 11) + b"engineering\x00"),
    "create_long": op("create", w(10, 0, 1) + b"a\x00\x00"),
    "remove": op("remove", w(10)),
    "attr_remove": op("attr_remove", w(10, 7)),
    "ascii": op("ascii", w(0)),
    "port": op("port", w(5)),
    "port_active": op("port_active", w(2, 10, 11)),
    "port_update": op("port_update", b"ABCDEFGH" + w(10)),
    "trunk": op("trunk", w(5)),
    "trunk_active": op("trunk_active", w(5)),
    "trunk_update": op("trunk_update", b"ABCDEFGH" + w(3, 512) + BM),
    "trunk_update_empty": op("trunk_update", b"ABCDEFGH" + w(3, 0)),
    "members": op("members", w(10)),
    "trunk_members": op("trunk_members", w(10)),
    "debug_flags": op("debug_flags", w(0)),
    "iscsi_get": op("iscsi_get", b"abc\x00"),
    "iscsi_set": op("iscsi_set", b"abc\x00" + w(7, 512) + bitmap(1)),
    "fctimer": op("fctimer", w(3, 512) + bitmap(1)),
    "fctimer_short_len": op("fctimer", w(3, 2) + bitmap(1, 4095)),
}

# The differential targets draw their values from the bytes after the
# selector: one seed per selector, with room for every value.
filler = bytes(range(1, 200))
seeds["requests_differential"] = {name: op(name, filler) for name in NAMES}
seeds["replies_differential"] = {"reply_%02d" % i: bytes([i, 0]) + filler for i in range(16)}
seeds["replies_differential"].update({"reply_%02d_status" % i: bytes([i, 1, 0, 0, 0, 9]) + filler for i in range(16)})


def capture(*records, link_type=147):
    """A big-endian pcapng capture: one session, then (kind, opcode, payload) records."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        n = len(body) + 12
        return struct.pack(">II", kind, n) + body + struct.pack(">I", n)

    def opt(code, value):
        return struct.pack(">HH", code, len(value)) + value + b"\0" * (-len(value) % 4)

    out = block(0x0A0D0D0A, struct.pack(">IHHq", 0x1A2B3C4D, 1, 0, -1) + opt(4, b"seeds") + w(0))
    out += block(1, struct.pack(">HHI", link_type, 0, 0) + opt(2, b"vsan lib session") + opt(9, b"\x09") + w(0))
    for token, (kind, opcode, payload) in enumerate(records, 1):
        head = struct.pack(">HBBBBHIIIIIiIIQ8s", 56, 1, kind, 1 if kind == 2 else 2, 0, 0, 4711, 4712, 1,
                           opcode, token, 0, 0, len(payload), 0, b"\xfe\0\0\x01\0\0\0\0")
        data = head + payload
        out += block(6, struct.pack(">IIIII", 0, 0, token, len(data), len(data)) + data)
    return out


seeds["capture_reader"] = {
    "exchange": capture((2, OPCODE["name_to_id"], b"east\0"), (3, OPCODE["name_to_id"], w(0, 10)), (4, 0x00010001, w(10, 0, 0))),
    "failed_receive": capture((2, OPCODE["state"], w(10)), (3, OPCODE["state"], b"")),
    "ethernet": capture((2, OPCODE["name_to_id"], b"x\0"), link_type=1),
}


def write(corpus):
    for target, files in seeds.items():
        d = os.path.join(corpus, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


def differences(have, want, rel):
    """What differs between the checked-in tree have and the tree want."""
    cmp = filecmp.dircmp(have, want)
    out = ["not written by it: " + os.path.join(rel, n) for n in cmp.left_only]
    out += ["missing: " + os.path.join(rel, n) for n in cmp.right_only]
    _, mismatch, errors = filecmp.cmpfiles(have, want, cmp.common_files, shallow=False)
    out += ["other bytes: " + os.path.join(rel, n) for n in mismatch + errors]
    for sub in cmp.common_dirs:
        out += differences(os.path.join(have, sub), os.path.join(want, sub), os.path.join(rel, sub))
    return out


def main(argv):
    corpus = os.path.join(HERE, "corpus")
    if argv[1:] != ["--check"]:
        write(corpus)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        write(tmp)
        wanted = set(seeds)
        present = {d for d in os.listdir(corpus) if d in wanted}
        diff = [p for t in sorted(present) for p in differences(os.path.join(corpus, t), os.path.join(tmp, t), t)]
        diff += ["missing: " + t for t in sorted(wanted - present)]
    for p in diff:
        print("fuzz/corpus differs from what fuzz/make_seeds.py writes: %s" % p)
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
