#!/usr/bin/env python3
"""Generator of the i386 system-call table from its description (i386.py).

  generate.py --header UNISTD_32_H                   run the checks only
  generate.py --header UNISTD_32_H --output-dir DIR  run the checks, then write SyscallTable.cpp to DIR
  ... --numbers-dir DIR                              also write I386CallNumbers.h, the call numbers by
                                                     name, to DIR (the tests name calls through it)

The checks: the rows cover the numbers 0 to 332 once each; every row's number is the one
the sysroot's asm/unistd_32.h gives its name (through the kernel's spellings), and a number
the kernel never assigned is not defined there; the handler groups, the other layers' rows,
the ENOSYS rows and the unimplemented rows name every number exactly once; pending groups
exist. Any failed check stops the generator with a message naming the check and the row.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import i386 as description  # noqa: E402

UNASSIGNED = "-"


class CheckFailure(Exception):
    def __init__(self, check, row, detail):
        super().__init__("check '%s' failed at row %s: %s" % (check, row, detail))


def expect(condition, check, row, detail):
    if not condition:
        raise CheckFailure(check, row, detail)


def read_header(path):
    """The call numbers asm/unistd_32.h defines, by name."""
    numbers = {}
    with open(path) as header:
        for line in header:
            match = re.match(r"#define __NR_(\w+)\s+(\d+)\s*$", line)
            if match:
                numbers[match.group(1)] = int(match.group(2))
    return numbers


def check_against_header(rows, beside, kernel):
    assigned = set(kernel.values())
    for number, name in sorted(list(rows.items()) + list(beside.items())):
        if name == UNASSIGNED:
            expect(number not in assigned, "unassigned numbers are not defined by the kernel", number,
                   "the kernel defines %s" % [k for k, v in kernel.items() if v == number])
            continue
        spelled = description.kernel_name(name)
        expect(spelled in kernel, "every name is the kernel's", number, "%s (spelled %s) is not defined" %
               (name, spelled))
        expect(kernel[spelled] == number, "every number is the kernel's", number, "%s is %d in the kernel" %
               (spelled, kernel[spelled]))


def check_description(rows, groups, others, enosys, unimplemented, pending, beside):
    expect(sorted(rows) == list(range(description.CALL_COUNT)), "the rows are the numbers 0 to 332", "-",
           "missing %s, extra %s" % (sorted(set(range(description.CALL_COUNT)) - set(rows)),
                                     sorted(set(rows) - set(range(description.CALL_COUNT)))))
    for number in beside:
        expect(number >= description.CALL_COUNT, "rows beside the table lie above it", number, "inside the table")
    owner = {}
    lists = [("group '%s'" % name, numbers) for name, numbers in groups.items()]
    lists += [("layer '%s'" % name, numbers) for name, numbers in others.items()]
    lists += [("the ENOSYS rows", enosys), ("the unimplemented rows", unimplemented)]
    for where, numbers in lists:
        for number in numbers:
            expect(number in rows, "named numbers are rows", number, "named by %s" % where)
            expect(number not in owner, "each number is named once", number, "named by %s and %s" %
                   (owner.get(number), where))
            owner[number] = where
    for number, name in rows.items():
        expect(number in owner, "each number is named once", number, "%s is named nowhere" % name)
        if name == UNASSIGNED:
            expect(number in enosys, "unassigned numbers answer ENOSYS", number, "named by %s" % owner[number])
    names = set(groups) | set(others)
    for name in pending:
        expect(name in names, "pending groups exist", name, "no such group or layer")
        expect(pending.count(name) == 1, "pending groups are named once", name, "named %d times" %
               pending.count(name))


def entries(rows, groups, others, enosys, unimplemented, pending):
    """The handler of every row: its own, or the shared one."""
    waiting = {}
    for name in pending:
        for number in groups.get(name, others.get(name, [])):
            waiting[number] = name
    table = []
    for number in range(description.CALL_COUNT):
        name = rows[number]
        if number in unimplemented:
            table.append(("unimplemented", "%d %s" % (number, name)))
        elif number in enosys:
            table.append(("returnEnosys", "%d %s" % (number, "unassigned" if name == UNASSIGNED else name)))
        elif number in waiting:
            table.append(("returnEnosys", "%d %s: %s, still to come" % (number, name, waiting[number])))
        else:
            table.append((name, "%d" % number))
    return table


def check(kernel):
    check_description(description.ROWS, description.GROUPS, description.OTHER_LAYERS, description.ENOSYS,
                      description.UNIMPLEMENTED, description.PENDING, description.BESIDE_TABLE)
    check_against_header(description.ROWS, description.BESIDE_TABLE, kernel)


def render(table):
    lines = [
        "// Generated by tools/syscalls/generate.py from tools/syscalls/i386.py; do not edit.",
        '#include "fuse/syscalls-Slinux/SyscallHandler.h"',
        "",
        "const SyscallHandler::Entry SyscallHandler::syscallTable[SyscallHandler::CALL_COUNT] = {",
    ]
    for handler, comment in table:
        lines.append("    &SyscallHandler::%s,  // %s" % (handler, comment))
    lines.append("};")
    lines.append("")
    lines.append("const SyscallHandler::RowBeside SyscallHandler::rowsBesideTable[SyscallHandler::ROWS_BESIDE_TABLE] = {")
    for number, name in sorted(description.BESIDE_TABLE.items()):
        lines.append("    {%d, &SyscallHandler::%s}," % (number, name))
    lines.append("};")
    return "\n".join(lines) + "\n"


def render_numbers():
    lines = [
        "// Generated by tools/syscalls/generate.py from tools/syscalls/i386.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "// The i386 call numbers by the names of their handlers, upper-cased.",
        "namespace i386call {",
        "",
    ]
    named = sorted(list(description.ROWS.items()) + list(description.BESIDE_TABLE.items()))
    for number, name in named:
        if name != UNASSIGNED:
            lines.append("constexpr std::uint32_t %s = %d;" % (name.upper(), number))
    lines.append("")
    lines.append("}  // namespace i386call")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path) as existing:
            if existing.read() == text:
                return
    with open(path, "w") as output:
        output.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--header", required=True, help="the sysroot's asm/unistd_32.h")
    parser.add_argument("--output-dir")
    parser.add_argument("--numbers-dir")
    arguments = parser.parse_args()
    try:
        check(read_header(arguments.header))
    except CheckFailure as failure:
        sys.exit("i386 system-call description: %s" % failure)
    if arguments.output_dir is not None:
        table = entries(description.ROWS, description.GROUPS, description.OTHER_LAYERS, description.ENOSYS,
                        description.UNIMPLEMENTED, description.PENDING)
        os.makedirs(arguments.output_dir, exist_ok=True)
        write_if_changed(os.path.join(arguments.output_dir, "SyscallTable.cpp"), render(table))
    if arguments.numbers_dir is not None:
        os.makedirs(arguments.numbers_dir, exist_ok=True)
        write_if_changed(os.path.join(arguments.numbers_dir, "I386CallNumbers.h"), render_numbers())


if __name__ == "__main__":
    main()
