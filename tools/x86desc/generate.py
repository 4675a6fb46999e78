#!/usr/bin/env python3
"""Generator of the x86 decoders from the instruction description.

  generate.py --check              run the self-checks only
  generate.py --output-dir DIR     run the self-checks, then write the generated C++ to DIR

The description has four parts: the slot map (slotmap.py), the rows (rows.py), the form
catalogue (forms.py) and the client bindings (interpreter.py, ir.py); frame.py holds the
prefix and length rules both clients share, familyforms.py the integer families' forms
(destination kind and operand size) both bindings read, identity.py the processor CPUID
shows, extensions.py the MMX, SSE and SSE2 instructions, and familybinding.py binds
hand-written code method by method: the interpreter's handler templates (handlerfamilies.py
with families/) and the IR builders (ir.py with irfamilies/). Any failed check stops the generator with a
message naming the check and the slot.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import slotmap  # noqa: E402
import rows as description  # noqa: E402
import forms  # noqa: E402
import frame  # noqa: E402
import prefixes  # noqa: E402
import interpreter  # noqa: E402
import handlerfamilies  # noqa: E402
import identity  # noqa: E402
import ir  # noqa: E402


INVALID, PREFIX, ESCAPE, DISPATCHER, ROW, PLACEHOLDER = (
    "Invalid", "Prefix", "Escape", "Dispatcher", "Row", "Placeholder")
KINDS = [INVALID, PREFIX, ESCAPE, DISPATCHER, ROW, PLACEHOLDER]


class CheckFailure(Exception):
    def __init__(self, check, slot, detail):
        where = "block" if slot is None else "slot %d (%s)" % (slot, slotmap.slot_label(slot))
        super().__init__("check '%s' failed at %s: %s" % (check, where, detail))


def expect(condition, check, slot, detail):
    if not condition:
        raise CheckFailure(check, slot, detail)


class Block:
    """Kind and entry of every slot; a slot may be defined once only."""

    def __init__(self):
        self.kinds = [None] * slotmap.BLOCK_SIZE
        self.entries = [None] * slotmap.BLOCK_SIZE

    def define(self, slot, kind, entry):
        expect(0 <= slot < slotmap.BLOCK_SIZE, "slot inside the block", None, "slot %d" % slot)
        expect(self.kinds[slot] is None, "every slot defined once", slot,
               "%s %s after %s %s" % (kind, entry, self.kinds[slot], self.entries[slot]))
        self.kinds[slot] = kind
        self.entries[slot] = entry


def build():
    block = Block()
    for slot, name in sorted(slotmap.PREFIXES.items()):
        block.define(slot, PREFIX, name)
    block.define(slotmap.ESCAPE_SLOT, ESCAPE, "escape0F")
    for name, slot, _, _, _ in slotmap.dispatchers():
        if slot is not None:
            block.define(slot, DISPATCHER, name)
    for slot in slotmap.invalid_slots():
        block.define(slot, INVALID, "invalid")
    rows = description.entered_rows()
    for row in rows:
        block.define(row["slot"], ROW, slotmap.slot_name(row["slot"]))
    for slot in range(slotmap.BLOCK_SIZE):
        if block.kinds[slot] is None:
            block.define(slot, PLACEHOLDER, "placeholder")
    return block, rows


EXPECTED_SECTION_STARTS = [0, 256, 512, 592, 1168, 1200, 1256, 1304, 1376]
EXPECTED_INVALID_BY_SECTION = [0, 35, 6, 166, 9, 15, 30, 43, 4]
EXPECTED_INVALID_X87 = {"D8": 0, "D9": 21, "DA": 31, "DB": 17, "DC": 16, "DD": 26, "DE": 15, "DF": 40}
EXPECTED_PREFIXES = [0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3]
EXPECTED_ONE_BYTE_GROUPS = ["80", "81", "82", "83", "C0", "C1", "D0", "D1", "D2", "D3",
                            "D8", "D9", "DA", "DB", "DC", "DD", "DE", "DF", "F6", "F7", "FE", "FF"]
EXPECTED_TWO_BYTE_GROUPS = ["00", "01", "18", "20", "21", "22", "23", "71", "72", "73", "AE", "BA"]


def count(block, kind, first, end):
    return sum(1 for s in range(first, end) if block.kinds[s] == kind)


def check(block, rows):
    # Layout: 1,384 slots in nine contiguous sections.
    starts = [first for _, first, _, _, _ in slotmap.SECTIONS]
    expect(starts == EXPECTED_SECTION_STARTS, "section starts", None, "got %s" % starts)
    end = 0
    for name, first, size, groups, per_group in slotmap.SECTIONS:
        expect(first == end, "sections contiguous", first, "section %s" % name)
        if groups:
            expect(len(groups) * per_group == size, "section size", first, "section %s" % name)
        end = first + size
    expect(end == slotmap.BLOCK_SIZE == 1384, "block size", None, "%d slots" % end)
    for slot, kind in enumerate(block.kinds):
        expect(kind in KINDS, "every slot defined once", slot, "no kind")

    # Invalid slots: 308, split by section and within the x87 section. Group 0F AE holds 43:
    # /4 in both forms, the memory forms of the fences and the register forms C0-DF.
    total = count(block, INVALID, 0, slotmap.BLOCK_SIZE)
    expect(total == 308, "308 invalid slots", None, "%d invalid slots" % total)
    for (name, first, size, _, _), want in zip(slotmap.SECTIONS, EXPECTED_INVALID_BY_SECTION):
        got = count(block, INVALID, first, first + size)
        expect(got == want, "invalid slots of section %s" % name, first, "%d, want %d" % (got, want))
    for escape, want in EXPECTED_INVALID_X87.items():
        first = slotmap.group_first_slot(escape)
        got = count(block, INVALID, first, first + 72)
        expect(got == want, "invalid slots of x87 escape %s" % escape, first, "%d, want %d" % (got, want))

    # Prefixes and escape.
    for slot in range(slotmap.BLOCK_SIZE):
        is_prefix = slot in EXPECTED_PREFIXES
        expect((block.kinds[slot] == PREFIX) == is_prefix, "prefix slots", slot,
               "kind %s" % block.kinds[slot])
        expect((block.kinds[slot] == ESCAPE) == (slot == 0x0F), "escape slot 0F", slot,
               "kind %s" % block.kinds[slot])

    # Dispatchers: 22 from the one-byte section, 12 from 0F, 6 reached by nothing.
    referenced = [int(g, 16) for g in EXPECTED_ONE_BYTE_GROUPS] + [256 + int(g, 16) for g in EXPECTED_TWO_BYTE_GROUPS]
    for slot in range(slotmap.BLOCK_SIZE):
        expect((block.kinds[slot] == DISPATCHER) == (slot in referenced), "dispatcher slots", slot,
               "kind %s" % block.kinds[slot])
    table = slotmap.dispatchers()
    names = [d[0] for d in table]
    expect(len(table) == 40 and len(set(names)) == 40, "40 dispatchers", None, "%d dispatchers" % len(set(names)))
    unreferenced = [d for d in table if d[1] is None]
    expect(len(unreferenced) == 6, "6 unreferenced dispatchers", None, "%d" % len(unreferenced))
    for name, slot, group, selection, first in table:
        expect(slot is None or block.entries[slot] == name, "dispatcher entry", slot, name)

    # Section totals.
    one = {k: count(block, k, 0, 256) for k in KINDS}
    expect(one[PREFIX] == 11 and one[ESCAPE] == 1 and one[DISPATCHER] == 22 and one[INVALID] == 0,
           "one-byte section kinds", 0, str(one))
    expect(one[ROW] + one[PLACEHOLDER] == 222, "222 one-byte rows", 0, str(one))
    two = {k: count(block, k, 256, 512) for k in KINDS}
    expect(two[INVALID] == 35 and two[DISPATCHER] == 12 and two[ROW] + two[PLACEHOLDER] == 209,
           "0F section kinds", 256, str(two))
    per_opcode = count(block, ROW, 0, slotmap.BLOCK_SIZE) + count(block, PLACEHOLDER, 0, slotmap.BLOCK_SIZE)
    expect(per_opcode == 1030, "1,030 per-opcode slots", None, "%d" % per_opcode)

    # Rows: each sits on a slot of its own, its forms parse and it binds in both clients.
    seen = set()
    for row in rows:
        slot = row["slot"]
        expect(slot not in seen, "every slot defined once", slot, "row %s" % row["mnemonic"])
        seen.add(slot)
        try:
            for handler in slotmap.handlers_of(row):
                for size in forms.row_sizes(handler):
                    forms.describe(handler["forms"], size, handler.get("port", False))
        except forms.FormError as error:
            expect(False, "row forms parse", slot, str(error))
        a = interpreter.bind(row)
        expect(len(a) in (1, 2), "one or two operand sizes", slot, str(a))
        if len(a) == 2:
            expect(a[0]["size"] == 16 and a[1]["size"] == 32, "block B's 66 choice is A's swapped", slot, str(a))
    frame.check(expect)
    identity.check(expect)
    interpreter.check(rows, expect)
    ir.check(rows, expect)
    ir.check_entries(block, expect)


def cpp_string(text):
    return '"' + text + '"'


def emit_header(block, rows, row_forms):
    out = []
    w = out.append
    w("// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("")
    w("// What a slot of a dispatch-table block holds.")
    w("enum class X86SlotKind : std::uint8_t { %s };" % ", ".join(KINDS))
    w("")
    w("constexpr std::uint32_t x86DispatchTableSize = %d;" % slotmap.BLOCK_SIZE)
    w("")
    w("struct X86DispatchSection {")
    w("  const char* name;")
    w("  std::uint32_t first;")
    w("  std::uint32_t count;")
    w("};")
    w("constexpr X86DispatchSection x86DispatchSections[] = {")
    for name, first, size, _, _ in slotmap.SECTIONS:
        w("    {%s, %d, %d}," % (cpp_string(name), first, size))
    w("};")
    w("")
    w("// Kind of every slot, the same in both blocks.")
    w("constexpr X86SlotKind x86SlotKinds[x86DispatchTableSize] = {")
    letters = {INVALID: "I", PREFIX: "P", ESCAPE: "E", DISPATCHER: "D", ROW: "R", PLACEHOLDER: "H"}
    w("#define I X86SlotKind::Invalid")
    w("#define P X86SlotKind::Prefix")
    w("#define E X86SlotKind::Escape")
    w("#define D X86SlotKind::Dispatcher")
    w("#define R X86SlotKind::Row")
    w("#define H X86SlotKind::Placeholder")
    for first in range(0, slotmap.BLOCK_SIZE, 16):
        kinds = block.kinds[first:first + 16]
        w("    %s,  // %d" % (", ".join(letters[k] for k in kinds), first))
    w("#undef I")
    w("#undef P")
    w("#undef E")
    w("#undef D")
    w("#undef R")
    w("#undef H")
    w("};")
    w("")
    w("enum class X86GroupSelection : std::uint8_t { Plain, ModSplit, By66, FixedHalf };")
    w("struct X86GroupDispatcher {")
    w("  const char* name;")
    w("  std::int32_t referringSlot;  // -1: no slot refers to it")
    w("  std::uint32_t firstSlot;")
    w("  X86GroupSelection selection;")
    w("};")
    w("constexpr X86GroupDispatcher x86GroupDispatchers[] = {")
    selections = {slotmap.PLAIN: "Plain", slotmap.MOD_SPLIT: "ModSplit", slotmap.BY_66: "By66",
                  slotmap.FIXED_HALF: "FixedHalf"}
    for name, slot, _, selection, first in slotmap.dispatchers():
        w("    {%s, %d, %d, X86GroupSelection::%s}," % (
            cpp_string(interpreter.dispatcher_name(name)), -1 if slot is None else slot, first, selections[selection]))
    w("};")
    w("")
    w("// Rows entered so far: their forms in the catalogue and, for the interpreter, handler,")
    w("// method and class without and with 66 in the 16-bit-code block (the 32-bit-code block")
    w("// swaps them).")
    w("struct X86DescribedRow {")
    w("  std::uint32_t slot;")
    w("  const char* mnemonic;")
    w("  std::uint16_t form;")
    w("  std::uint16_t form66;")
    w("  bool lockAllowed;")
    w("  bool hasUnusualVariant;")
    w("  const char* handler;")
    w("  const char* method;")
    w("  const char* className;")
    w("  const char* method66;")
    w("  const char* className66;")
    w("};")
    w("constexpr X86DescribedRow x86DescribedRows[] = {")
    for row in sorted(rows, key=lambda r: r["slot"]):
        binding = interpreter.bind(row)
        plain, with66 = binding[0], binding[-1]
        indexes = row_forms[row["slot"]]
        w("    {%d, %s, %d, %d, %s, %s, %s, %s, %s, %s, %s}," % (
            row["slot"], cpp_string(row["mnemonic"]), indexes[0], indexes[-1],
            "true" if row["lock"] else "false", "true" if row["variant"] else "false",
            cpp_string(interpreter.handler_name(row["slot"])), cpp_string(plain["method"]), cpp_string(plain["class"]),
            cpp_string(with66["method"]), cpp_string(with66["class"])))
    w("};")
    w("")
    placeholders = [s for s in range(slotmap.BLOCK_SIZE) if block.kinds[s] == PLACEHOLDER]
    w("// Per-opcode slots whose rows are not entered yet; the list shrinks as rows arrive.")
    w("constexpr std::uint32_t x86PlaceholderSlotCount = %d;" % len(placeholders))
    if not placeholders:
        # Every row is entered: an empty list, which an array cannot be.
        w("constexpr const std::uint16_t* x86PlaceholderSlots = nullptr;")
        return "\n".join(out) + "\n"
    w("constexpr std::uint16_t x86PlaceholderSlots[x86PlaceholderSlotCount] = {")
    for first in range(0, len(placeholders), 16):
        w("    %s," % ", ".join(str(s) for s in placeholders[first:first + 16]))
    w("};")
    return "\n".join(out) + "\n"


def catalogue_rows(rows):
    """The catalogue of every form the rows use; per slot the form indexes (without 66, with 66)."""
    cat = forms.Catalogue()
    row_forms = {}
    for row in rows:
        row_forms[row["slot"]] = [cat.add(row["forms"], size, row.get("port", False))
                                  for size in forms.row_sizes(row)]
        for body in row.get("bodies", []):
            cat.add(body["forms"], 16)
    return cat, row_forms


def emit_catalogue(cat):
    out = []
    w = out.append
    w("// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.")
    w("// The form catalogue: what the operand codes of every form the rows use mean, per operand size.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("")
    w("enum class X86OperandKind : std::uint8_t { %s };" % ", ".join(forms.KINDS))
    w("")
    w("struct X86FormOperand {")
    w("  X86OperandKind kind;")
    w("  std::uint8_t bits;      // width; a far pointer counts offset and selector")
    w("  std::int8_t register_;  // fixed register (ModRM numbering) or segment number; -1 none")
    w("};")
    w("")
    w("struct X86Form {")
    w("  const char* codes;              // opcode-map codes, \"Ev,Gv\"")
    w("  std::uint8_t operandSize;       // 16 or 32: how v and z are resolved")
    w("  std::uint8_t operandCount;")
    w("  X86FormOperand operands[3];")
    w("  bool modRM;                     // a ModRM byte follows the opcode")
    w("  std::int8_t rmOperand;          // the register-or-memory operand, -1 none")
    w("  std::int8_t regOperand;         // the ModRM reg-field operand, -1 none")
    w("  std::uint8_t immediateBytes;    // immediates, relative displacements, far pointers")
    w("  bool immediateSignExtended;")
    w("  bool moffs;                     // a memory offset as wide as the address size follows")
    w("  std::uint8_t portBytes;         // bytes an IN or OUT moves; 0 for other forms")
    w("};")
    w("")
    w("constexpr X86Form x86Forms[] = {")
    for e in cat.entries:
        ops = ["{X86OperandKind::%s, %d, %d}" % (o["kind"], o["bits"], o["register"]) for o in e["operands"]]
        ops += ["{X86OperandKind::RM, 0, -1}"] * (3 - len(ops))
        w("    {%s, %d, %d, {%s}, %s, %d, %d, %d, %s, %s, %d}," % (
            cpp_string(e["forms"]), e["operandSize"], len(e["operands"]), ", ".join(ops),
            "true" if e["modRM"] else "false", e["rmOperand"], e["regOperand"], e["immediateBytes"],
            "true" if e["immediateSignExtended"] else "false", "true" if e["moffs"] else "false", e["portBytes"]))
    w("};")
    w("constexpr std::uint32_t x86FormCount = %d;" % len(cat.entries))
    return "\n".join(out) + "\n"


def generate_all(block, rows):
    cat, row_forms = catalogue_rows(rows)
    return {
        "X86PrefixCodes.h": prefixes.emit_header(),
        "X86SlotMap.h": emit_header(block, rows, row_forms),
        "X86FormCatalogue.h": emit_catalogue(cat),
        "X86DecoderFrame.h": frame.emit_header(),
        "X86ProcessorIdentity.h": identity.emit_header(),
        "X86OperandClasses.h": interpreter.emit_classes_header(),
        "X86InterpreterMethods.h": interpreter.emit_methods_header(rows),
        "X86InterpreterDecoder.h": interpreter.emit_instance(block, rows, cat, row_forms),
        "X86InterpreterDelegateStops.cpp": interpreter.emit_stop_bodies(rows),
        "X86InterpreterStopOnly.h": interpreter.emit_stop_only_list(rows),
        "X86InterpreterStoppingMethods.h": interpreter.emit_stopping_list(rows),
        "X86InterpreterBlocks.h": interpreter.emit_blocks_header(),
        "X86InterpreterBlocks.cpp": interpreter.emit_blocks_source(),
        "X86IROperandClasses.h": ir.emit_classes_header(),
        "X86VoskIRDecoder.h": ir.emit_instance(block, rows),
        "X86IRBuilders.h": ir.emit_builders_header(rows),
        "X86IRStandIns.h": ir.emit_stand_in_list(rows),
        "X86IRStandIns.cpp": ir.emit_stand_in_bodies(rows),
        "X86IRBlocks.h": ir.emit_blocks_header(),
        "X86IRBlock16.cpp": ir.emit_block_source(block, 16),
        "X86IRBlock32.cpp": ir.emit_block_source(block, 32),
        **interpreter.emit_family_sources(rows),
        **ir.emit_family_sources(rows),
    }


# Where each generated file goes under the output directory: what both decoder instances
# share (and the instances themselves) beside the decode record, the interpreter's delegate
# lists and its compiled instances beside its delegate, the IR delegate's class list beside
# its delegate.
DECODER_FOLDER = "x86Decoder"
INTERPRETER_FOLDER = "interpreter/Sx86-autogen"
IR_FOLDER = "irConstructor/Sx86-autogen"
OUTPUT_FOLDERS = {
    "X86PrefixCodes.h": DECODER_FOLDER,
    "X86SlotMap.h": DECODER_FOLDER,
    "X86FormCatalogue.h": DECODER_FOLDER,
    "X86DecoderFrame.h": DECODER_FOLDER,
    "X86ProcessorIdentity.h": DECODER_FOLDER,
    "X86InterpreterDecoder.h": DECODER_FOLDER,
    "X86OperandClasses.h": INTERPRETER_FOLDER,
    "X86InterpreterMethods.h": INTERPRETER_FOLDER,
    "X86InterpreterDelegateStops.cpp": INTERPRETER_FOLDER,
    "X86InterpreterStopOnly.h": INTERPRETER_FOLDER,
    "X86InterpreterStoppingMethods.h": INTERPRETER_FOLDER,
    "X86InterpreterBlocks.h": INTERPRETER_FOLDER,
    "X86InterpreterBlocks.cpp": INTERPRETER_FOLDER,
    "X86IROperandClasses.h": IR_FOLDER,
    "X86VoskIRDecoder.h": DECODER_FOLDER,
}


def write_atomically(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def output_folder(name):
    """A handler family's definitions go beside the delegate, like its stop bodies."""
    if name.startswith(handlerfamilies.FILE_PREFIX):
        return INTERPRETER_FOLDER
    return OUTPUT_FOLDERS.get(name, IR_FOLDER)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="run the self-checks only")
    parser.add_argument("--output-dir", help="write the generated files to this directory")
    args = parser.parse_args(argv)
    try:
        block, rows = build()
        check(block, rows)
    except CheckFailure as failure:
        print("x86desc: %s" % failure, file=sys.stderr)
        return 1
    if args.output_dir:
        for name, text in generate_all(block, rows).items():
            write_atomically(os.path.join(args.output_dir, output_folder(name), name), text)
    if args.check:
        print("x86desc: all checks passed (%d slots, %d rows, %d placeholders)" % (
            slotmap.BLOCK_SIZE, len(rows), block.kinds.count(PLACEHOLDER)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
