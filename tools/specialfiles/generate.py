#!/usr/bin/env python3
"""Generator of the special-file dispatch from its description (special_files.py).

  generate.py                    run the checks only
  generate.py --output-dir DIR   run the checks, then write SpecialFileDispatch.h and .cpp to DIR

Writes the operation indices (FileSyscallType), one operation type per index, the per-type
method tables (63 slots each, empty where the description names nothing), each type's
getMethod and getTypeName, the special-file type table in its row order and one dispatcher
per index (splice's is written by hand). The checks: 63 indices with distinct enumerators
and known keys; 18 distinct type names and codes; every named slot exists.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import special_files as description  # noqa: E402

KEYS = {"path", "paths", "newpath", "fd", "fd5", "fds", "newfd", "hand"}


class CheckFailure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailure(message)


def check():
    slots = description.SLOTS
    expect(len(slots) == 63, "there are 63 operation indices, not %d" % len(slots))
    names = [s[0] for s in slots]
    expect(len(set(names)) == len(names), "operation enumerators are distinct")
    for name, key, _, arguments in slots:
        expect(key in KEYS, "%s: unknown key %s" % (name, key))
        if key in ("paths", "newpath", "fds", "newfd"):
            expect(len(arguments) >= 2, "%s: two keys need two arguments" % name)
        if key == "fd5":
            expect(len(arguments) >= 5, "%s: the fifth argument is the key" % name)
    types = description.TYPES
    expect(len(types) == 18, "there are 18 special types, not %d" % len(types))
    expect(len({t["name"] for t in types}) == 18, "special type names are distinct")
    expect(len({t["code"] for t in types}) == 18, "special type codes are distinct")
    for t in types:
        for slot in t["methods"]:
            expect(slot in names, "%s: no operation index %s" % (t["name"], slot))


def camel(enumerator):
    return "".join(part.capitalize() for part in enumerator[4:].split("_"))


def operation_type(slot):
    return "Fst%sOperation" % slot[2]


def header_text():
    out = ["// Generated from tools/specialfiles/special_files.py; do not edit.", "#pragma once", "",
           "#include <sys/stat.h>", "#include <sys/statfs.h>", "#include <sys/time.h>", "#include <sys/types.h>",
           "#include <sys/uio.h>", "#include <time.h>", "#include <utime.h>", "", "#include <cstddef>",
           "#include <cstdint>", "", '#include "fuse/vocabulary/SyscallError.h"', "",
           "class ThreadContext;", "",
           "// The operation indices: every special type's method table has one slot per index.",
           "enum FileSyscallType : int {"]
    for index, slot in enumerate(description.SLOTS):
        out.append("  %s = %d," % (slot[0], index))
    out += ["  FST_COUNT = %d," % len(description.SLOTS), "};", "",
            "// A slot of a method table; called through the operation type of its index.",
            "using SpecialFileOperation = void (*)();", ""]
    for slot in description.SLOTS:
        arguments = ", ".join(a[0] for a in slot[3])
        out.append("using %s = SyscallReturn (*)(ThreadContext*, SyscallError, %s);" % (operation_type(slot), arguments))
    out += ["", "constexpr int SPECIAL_FILE_TYPE_COUNT = %d;" % len(description.TYPES), "",
            "// The special-file type table in search order, as five parallel columns.",
            "struct SpecialFileTypeTable {",
            "  std::int32_t code[SPECIAL_FILE_TYPE_COUNT];",
            "  void (*handlePreviouslyOpenedFile[SPECIAL_FILE_TYPE_COUNT])(ThreadContext*, unsigned int);",
            "  bool (*matchesPath[SPECIAL_FILE_TYPE_COUNT])(const char*);",
            "  SpecialFileOperation (*getMethod[SPECIAL_FILE_TYPE_COUNT])(FileSyscallType);",
            "  const char* (*getTypeName[SPECIAL_FILE_TYPE_COUNT])();", "};",
            "extern const SpecialFileTypeTable specialFileTypeTable;", "", "// Row numbers of the table."]
    for row, t in enumerate(description.TYPES):
        out.append("constexpr int SPECIAL_ROW_%s = %d;" % (t["name"], row))
    out += ["", "// The dispatchers: true when a special operation ran (its value in *result, the error",
            "// flag set through error as it left it); false when the key is not special (nothing",
            "// called, *result and the flag untouched: the caller makes the host call)."]
    for slot in description.SLOTS:
        out.append("bool %s;" % dispatcher_signature(slot))
    out.append("")
    return "\n".join(out)


def dispatcher_signature(slot):
    parameters = ", ".join("%s %s" % a for a in slot[3])
    if slot[0] in description.RESULT_FIRST:
        front = "ThreadContext* context, SyscallReturn* result, SyscallError error"
    else:
        front = "ThreadContext* context, SyscallError error, SyscallReturn* result"
    return "dispatchSpecialFile%s(%s, %s)" % (slot[2], front, parameters)


def dispatcher_body(slot):
    name, key, _, arguments = slot
    names = [a[1] for a in arguments]
    lines = []
    if key == "path":
        lines.append("SpecialFileOperation method = getMethodForPath(%s, %s);" % (name, names[0]))
    elif key == "paths":
        lines.append("SpecialFileOperation method = getMethodForPath(%s, %s);" % (name, names[0]))
        lines.append("if (method == nullptr) method = getMethodForPath(%s, %s);" % (name, names[1]))
    elif key == "newpath":
        lines.append("SpecialFileOperation method = getMethodForPath(%s, %s);" % (name, names[1]))
    elif key == "fd":
        lines.append("SpecialFileOperation method = getMethodForDescriptor(context, %s, %s);" % (name, names[0]))
    elif key == "fd5":
        lines.append("SpecialFileOperation method = getMethodForDescriptor(context, %s, %s);" % (name, names[4]))
    elif key == "fds":
        lines.append("SpecialFileOperation method = getMethodForDescriptor(context, %s, %s);" % (name, names[0]))
        lines.append("if (method == nullptr) method = getMethodForDescriptor(context, %s, %s);" % (name, names[1]))
    elif key == "newfd":
        lines.append("if (answerNewDescriptorBeyondTable(context, error, result, %s)) return true;" % names[1])
        lines.append("SpecialFileOperation method = getMethodForDescriptor(context, %s, %s);" % (name, names[0]))
    lines.append("if (method == nullptr) return false;")
    lines.append("*result = reinterpret_cast<%s>(method)(context, error, %s);" % (operation_type(slot), ", ".join(names)))
    lines.append("return true;")
    return lines


def source_text():
    headers = sorted({t.get("header", description.TYPES_HEADER) for t in description.TYPES})
    out = ["// Generated from tools/specialfiles/special_files.py; do not edit.",
           '#include "fuse/Slinux/SpecialFileDispatch.h"', "", '#include "fuse/Slinux/FileManagement.h"']
    out += ['#include "%s"' % h for h in headers + description.SHARED_HEADERS]
    out.append("")
    by_name = {s[0]: s for s in description.SLOTS}
    for t in description.TYPES:
        cls = t["name"]
        out.append("// %s: %s; %d of %d slots filled." % (cls, "strict" if t["strict"] else "lenient",
                                                          len(t["methods"]), len(description.SLOTS)))
        out.append("static const SpecialFileOperation %sMethods[FST_COUNT] = {" % cls)
        for slot in description.SLOTS:
            operation = t["methods"].get(slot[0])
            if operation is None:
                out.append("    nullptr,  // %s" % slot[0])
            else:
                target = operation[2:] if operation.startswith("::") else "%s::%s" % (cls, operation)
                out.append("    reinterpret_cast<SpecialFileOperation>(static_cast<%s>(&%s)),  // %s"
                           % (operation_type(by_name[slot[0]]), target, slot[0]))
        out.append("};")
        out.append("SpecialFileOperation %s::getMethod(FileSyscallType operation) {" % cls)
        out.append("  return specialFileMethodOf(%sMethods, operation, %s);" % (cls, "true" if t["strict"] else "false"))
        out.append("}")
        out.append('const char* %s::getTypeName() { return "%s"; }' % (cls, cls))
        out.append("")
    def column(fn):
        return ", ".join(fn(t) for t in description.TYPES)
    out.append("const SpecialFileTypeTable specialFileTypeTable = {")
    out.append("    {%s}," % column(lambda t: str(t["code"])))
    out.append("    {%s}," % column(lambda t: "&%s::handlePreviouslyOpenedFile" % t["name"] if t["startup"] else "nullptr"))
    out.append("    {%s}," % column(lambda t: "&%s::matchesPath" % t["name"]))
    out.append("    {%s}," % column(lambda t: "&%s::getMethod" % t["name"]))
    out.append("    {%s}," % column(lambda t: "&%s::getTypeName" % t["name"]))
    out.append("};")
    out.append("")
    for slot in description.SLOTS:
        if slot[1] == "hand":
            continue
        out.append("bool %s {" % dispatcher_signature(slot))
        out += ["  " + line for line in dispatcher_body(slot)]
        out.append("}")
        out.append("")
    return "\n".join(out)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path) as existing:
            if existing.read() == text:
                return
    with open(path, "w") as output:
        output.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output-dir")
    args = parser.parse_args()
    try:
        check()
    except CheckFailure as failure:
        print("special_files.py: %s" % failure, file=sys.stderr)
        return 1
    if args.output_dir:
        os.makedirs(args.output_dir, exist_ok=True)
        write_if_changed(os.path.join(args.output_dir, "SpecialFileDispatch.h"), header_text())
        write_if_changed(os.path.join(args.output_dir, "SpecialFileDispatch.cpp"), source_text())
    return 0


if __name__ == "__main__":
    sys.exit(main())
