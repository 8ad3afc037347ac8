#!/usr/bin/env python3
"""The public table of requests (include/vsan.h) against every other place
that names requests: the simulator's own table (its rows, kept by each
family's source in sim/model/requests/, written out again there on purpose), the Python Opcode enum, the fuzz corpus (fuzz/make_seeds.py
derives it from the public table), the benchmarks' case names, and the code
of the library, the binding, vsanctl, the fuzz targets and the simulator,
which name an opcode by its constant, never by its number.

Order does not matter: each copy is compared as a set of (name, opcode).
Exits 1 naming every difference.
    request_table_drift.py SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def public_table(root, problems):
    text = read(root, "include/vsan.h")
    macros = {m[1]: int(m[2]) for m in re.finditer(r"#define VSAN_OP_(\w+)\s+(\d+)u", text)}
    body = re.search(r"vsan_request_table\(size_t \*count\)\s*\{(.*?)\};", text, re.S)[1]
    rows = re.findall(r'\{VSAN_OP_(\w+), "(\w+)"\}', body)
    count = int(re.search(r"#define VSAN_REQUEST_COUNT (\d+)u", text)[1])
    if len(rows) != count or len(macros) != count:
        problems.append("include/vsan.h: VSAN_REQUEST_COUNT is %d, the table has %d rows and %d VSAN_OP_* constants"
                        % (count, len(rows), len(macros)))
    for macro, name in rows:
        if name != macro.lower():
            problems.append('include/vsan.h: the row of VSAN_OP_%s is named "%s"' % (macro, name))
    return {name: macros[macro] for macro, name in rows}


def compare(where, public, copy, problems):
    for name in sorted(public.keys() - copy.keys()):
        problems.append("%s: no request %s (%d)" % (where, name, public[name]))
    for name in sorted(copy.keys() - public.keys()):
        problems.append("%s: request %s (%d) is not in the public table" % (where, name, copy[name]))
    for name in sorted(public.keys() & copy.keys()):
        if public[name] != copy[name]:
            problems.append("%s: %s has opcode %d, the public table %d" % (where, name, copy[name], public[name]))


def simulator_table(root, problems):
    where = "sim/codec/types.hpp"
    ns = re.search(r"namespace opcode \{(.*?)\}", read(root, where), re.S)[1]
    constants = {m[1]: int(m[2]) for m in re.finditer(r"constexpr uint32_t (\w+) = (\d+);", ns)}
    rows = {}
    for path in sorted(glob.glob(os.path.join(root, "sim", "model", "requests", "*.cpp"))):
        table = os.path.relpath(path, root)
        for constant, name in re.findall(r'request_row\{opcode::(\w+), "(\w+)"', read(root, table)):
            if constant not in constants:
                problems.append("%s: the row %s uses opcode::%s, which %s does not define"
                                % (table, name, constant, where))
                continue
            if name in rows:
                problems.append("%s: a second row of %s" % (table, name))
            rows[name] = constants[constant]
    return {name: op for name, op in constants.items()}, rows


def python_opcodes(root):
    body = re.search(r"class Opcode\(enum\.IntEnum\):(.*?)\n\n\n", read(root, "python/vsan/_types.py"), re.S)[1]
    return {m[1].lower(): int(m[2]) for m in re.finditer(r"^    (\w+) = (\d+)$", body, re.M)}


def code_only(text):
    """C++ text without comments and string literals (lines kept)."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m[0])
    return re.sub(r'//[^\n]*|/\*.*?\*/|R"\((?:.|\n)*?\)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  blank, text, flags=re.S)


# Where code sends, serves or decodes requests: an opcode there is named by
# its constant (VSAN_OP_*, or the simulator's opcode::*), so that a new or
# renumbered request cannot leave a number behind.
CODE = ["src/requests/*.cpp", "src/transport/*.cpp", "python/src/*.cpp", "tools/vsanctl/*.cpp",
        "tools/vsanctl/*.hpp", "fuzz/targets/*.cpp", "fuzz/support/*.hpp", "bench/*.cpp", "bench/support/*.cpp",
        "bench/support/*.hpp", "sim/codec/*.cpp", "sim/codec/*.hpp", "sim/model/*.cpp", "sim/model/requests/*.cpp",
        "sim/server/*.cpp", "sim/server/*.hpp"]
# The one definition of the simulator's own constants.
OWN = {"sim/codec/types.hpp"}


def bare_opcodes(root, opcodes, problems):
    for pattern in CODE:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            rel = os.path.relpath(path, root)
            if rel in OWN:
                continue
            with open(path, encoding="utf-8") as f:
                lines = code_only(f.read()).split("\n")
            for number, line in enumerate(lines, 1):
                for m in re.finditer(r"(?<![\w.])(\d+)u?(?![\w.])", line):
                    if int(m[1]) in opcodes:
                        problems.append("%s:%d: opcode %s written as a number (use its VSAN_OP_* constant)"
                                        % (rel, number, m[1]))


def benchmark_names(root, opcodes, problems):
    """A benchmark case named after a request by its opcode
    (decode/107_bitmap, roundtrip/query_107) names one of the public table."""
    for path in sorted(glob.glob(os.path.join(root, "bench", "*.cpp"))):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for case in re.findall(r'->Name\("([^"]+)"\)', text):
            for segment in case.split("/"):
                m = re.match(r"(\d+)(?:_|$)", segment) or re.search(r"_(\d+)$", segment)
                if m and int(m[1]) not in opcodes:
                    problems.append("%s: benchmark %s names request %s, which the public table does not have"
                                    % (rel, case, m[1]))


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = []
    public = public_table(root, problems)
    constants, rows = simulator_table(root, problems)
    compare("sim/codec/types.hpp (opcode::)", public, constants, problems)
    compare("sim/model/requests/ (the rows of the simulator's table)", public, rows, problems)
    compare("python/vsan/_types.py (Opcode)", public, python_opcodes(root), problems)
    opcodes = set(public.values())
    bare_opcodes(root, opcodes, problems)
    benchmark_names(root, opcodes, problems)
    seeds = subprocess.run([sys.executable, os.path.join(root, "fuzz", "make_seeds.py"), "--check"],
                           capture_output=True, text=True)
    problems += seeds.stdout.splitlines() + seeds.stderr.splitlines()
    if seeds.returncode != 0 and not seeds.stdout:
        problems.append("fuzz/make_seeds.py --check failed")
    for p in problems:
        print(p)
    if problems:
        return 1
    print("%d requests agree everywhere" % len(public))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
