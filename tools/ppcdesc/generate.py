#!/usr/bin/env python3
"""Generator of the PowerPC instruction table from the description.

  generate.py --check              run the self-checks only
  generate.py --output-dir DIR     run the self-checks, then write to DIR:
                                   PowerPCEncoders.h: an encoder per form and an emitter per
                                   encoding row, which fills the row's fields;
                                   PowerPCInstructions.h: the access rows;
                                   PPCInstructionDecoder.h: the decoder's tables and
                                   leaves, one template over its visitor (decoder.py);
                                   PowerPCInstructionFields.h: an extractor per field,
                                   the opcodes and the Rc and OE bits;
                                   PowerPCInstructionSamples.S: every access row and every
                                   encoding row written out as assembler text, and
                                   PowerPCEncodingSamples.h: the words the emitters give for
                                   the same operands, so that a test holds both against the
                                   assembler's encodings

The forms and fields are in forms.py, the rows in rows.py; the hand-written frame the
generated tables fill in is
src/utilities/Tppc/PowerPCInstructionFrame.h. Any failed check stops the generator with a
message naming the check and the row.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import decoder  # noqa: E402
import forms  # noqa: E402
import interpreter  # noqa: E402
import rows as description  # noqa: E402

# The forms of the access rows, which the decoder's tables lead to.
ACCESS_FORMS = {"D", "DS", "X"}
ACCESS_KINDS = [description.LOAD, description.STORE, description.LOAD_RESERVE, description.STORE_CONDITIONAL]
KINDS = ACCESS_KINDS + [description.LOAD_STRING, description.STORE_STRING, description.LOAD_MULTIPLE,
                        description.STORE_MULTIPLE]
ADDRESS_RULES = [description.RA_OR_ZERO, description.RA_UPDATED, description.RA_OR_ZERO_QUADWORD]
DATA = [description.GPR, description.GPR_SIGNED, description.FPR_DOUBLE, description.FPR_SINGLE, description.FPR_WORD,
        description.VR]
# Extended opcodes per form: the X form's ten bits, the DS form's two, none in the D form.
EXTENDED_LIMIT = {"X": 1024, "DS": 4, "D": 1}
# Primary opcodes whose entries lead to a second-level table, and its size.
EXTENDED_TABLES = {31: 1024, 58: 4, 62: 4}


class CheckFailure(Exception):
    def __init__(self, check, row, detail):
        super().__init__("check '%s' failed at row '%s': %s" % (check, row["mnemonic"], detail))


def expect(condition, check, row, detail):
    if not condition:
        raise CheckFailure(check, row, detail)


def operand_fields(operand):
    """The fields an operand names: "D(RA)" is a displacement and its base register."""
    if operand.endswith(")") and "(" in operand:
        displacement, base = operand[:-1].split("(")
        return [displacement, base]
    return [operand]


def parameters(row):
    """The fields an emitter of `row` takes, in the assembler's order."""
    return [name for operand in row["operands"] for name in operand_fields(operand)]


def sample_of(row, name):
    return row["sample"].get(name, forms.FIELDS[name]["sample"])


def fits(name, value):
    info = forms.FIELDS[name]
    if info["signed"]:
        return -(1 << (info["bits"] - 1)) <= value < 1 << (info["bits"] - 1)
    return 0 <= value < 1 << info["bits"]


def slot_bits(slot):
    return forms.place(slot, -1 if slot["layout"] != forms.SPLIT else 63)


def check_forms():
    """Each form's slots lie inside the word, apart from one another and from its opcode bits;
    each field fits the slot it names."""
    for name, shape in forms.FORMS.items():
        where = {"mnemonic": "form " + name}
        taken = forms.opcode_mask(name)
        for slot in shape["slots"]:
            top = slot["high"] if slot["layout"] == forms.SPLIT else slot["shift"] + slot["width"] - 1
            expect(top < 32, "slot inside the word", where, "slot %s" % slot["name"])
            expect(slot_bits(slot) & taken == 0, "slots apart", where, "slot %s" % slot["name"])
            taken |= slot_bits(slot)
    for name, info in forms.FIELDS.items():
        # An aligned slot takes a byte displacement: its value counts the two bits below it.
        width = max(slot["width"] + (slot["shift"] if slot["layout"] == forms.ALIGNED else 0)
                    for shape in forms.FORMS.values() for slot in shape["slots"] if slot["name"] == info["slot"])
        expect(info["bits"] + info["shift"] <= width, "field fits its slot", {"mnemonic": "field " + name},
               "%d bits at %d in a slot of %d" % (info["bits"], info["shift"], width))


def check_encodings(encodings):
    check_forms()
    seen_names = set()
    seen_encodings = {}
    access_names = [row["mnemonic"] for row in description.access_rows()]
    for row in encodings:
        form = row["form"]
        expect(form in forms.FORMS, "known form", row, "form %s" % form)
        shape = forms.FORMS[form]
        expect(0 <= row["primary"] < 64, "primary opcode range", row, "primary %d" % row["primary"])
        limit = 1 << shape["xo"][1] if shape["xo"] else 1
        expect(0 <= row["extended"] < limit, "extended opcode range", row, "extended %d" % row["extended"])
        for bit in ("rc", "oe"):
            expect(not row[bit] or shape.get(bit) is not None, "form has the bit", row, "%s in form %s" % (bit, form))
        names = parameters(row)
        named = names + list(row["fixed"]) + list(row["copies"])
        for name in named:
            expect(name in forms.FIELDS, "known field", row, "field %s" % name)
            expect(forms.slot_of(form, forms.FIELDS[name]["slot"]) is not None, "field of the form", row,
                   "field %s in form %s" % (name, form))
        for name in names:
            expect(fits(name, sample_of(row, name)), "sample fits its field", row, "%s %d" % (name, sample_of(row, name)))
        for name, value in row["fixed"].items():
            expect(fits(name, value), "fixed value fits its field", row, "%s %d" % (name, value))
        for target, source in row["copies"].items():
            expect(source in names, "copy of an operand", row, "%s from %s" % (target, source))
        expect(len(set(named)) == len(named), "each field once", row, ", ".join(named))
        # Opcode, operand, fixed and copied fields hold bits of their own.
        taken = forms.opcode_mask(form)
        for name in named:
            bits = forms.field_bits(form, name, -1)
            expect(bits & taken == 0, "fields do not overlap", row, "field %s" % name)
            taken |= bits
        expect(row["mnemonic"] not in seen_names, "unique mnemonic", row, "also a row before")
        seen_names.add(row["mnemonic"])
        fixed = forms.opcode_bits(form, row["primary"], row["extended"], row["rc"], row["oe"])
        for name, value in row["fixed"].items():
            fixed |= forms.field_bits(form, name, value)
        key = (fixed, tuple(sorted(names)), tuple(sorted(row["copies"].items())))
        expect(key not in seen_encodings, "unique encoding", row, "also '%s'" % seen_encodings.get(key))
        seen_encodings[key] = row["mnemonic"]
    for name in access_names:
        expect(name in seen_names, "access has an encoding", {"mnemonic": name}, "no encoding row")
    try:
        decoder.check(encodings)
    except decoder.DecoderFailure as failure:
        raise CheckFailure(failure.check, failure.row, failure.detail)
    for problem in interpreter.check(encodings):
        raise CheckFailure("target interpreter", {"mnemonic": problem.split(":")[0]}, problem)


def check(rows, encodings=None):
    check_encodings(description.encodings() if encodings is None else encodings)
    seen_names = {}
    seen_codes = {}
    for row in rows:
        expect(row["form"] in ACCESS_FORMS, "known form", row, "form %s" % row["form"])
        expect(0 <= row["primary"] < 64, "primary opcode range", row, "primary %d" % row["primary"])
        expect((row["form"] == "D") == (row["primary"] not in EXTENDED_TABLES) and
               (row["form"] == "X") == (row["primary"] == 31), "form fits its opcode table", row,
               "form %s, primary %d" % (row["form"], row["primary"]))
        expect(0 <= row["extended"] < EXTENDED_LIMIT.get(row["form"], 1024), "extended opcode range", row,
               "extended %d" % row["extended"])
        expect(row["kind"] in KINDS, "known kind", row, "kind %s" % row["kind"])
        expect(row["address"] in ADDRESS_RULES, "known address rule", row, "address %s" % row["address"])
        expect(row["data"] in DATA, "known data", row, "data %s" % row["data"])
        expect(row["width"] in (1, 2, 4, 8, 16), "access width", row, "width %d" % row["width"])
        # A whole vector is 16 bytes at a quadword address, indexed; nothing else is.
        quadword = (row["width"] == 16, row["data"] == description.VR,
                    row["address"] == description.RA_OR_ZERO_QUADWORD)
        expect(quadword in ((False,) * 3, (True,) * 3) and (row["form"] == "X" or not quadword[0]),
               "whole-vector access", row, "width %d, data %s, address %s, form %s"
               % (row["width"], row["data"], row["address"], row["form"]))
        expect(not row["reversed"] or row["width"] > 1, "byte reversal needs two bytes", row, "width 1")
        expect(row["mnemonic"] not in seen_names, "unique mnemonic", row, "also a row before")
        code = (row["primary"], row["extended"])
        expect(code not in seen_codes, "unique opcode", row,
               "primary %d extended %d is also '%s'" % (code[0], code[1], seen_codes.get(code)))
        seen_names[row["mnemonic"]] = True
        seen_codes[code] = row["mnemonic"]


def constant_name(row):
    return "PPC_" + row["mnemonic"].rstrip(".").upper()


def render(rows, encodings=None):
    encodings = description.encodings() if encodings is None else encodings
    instructions = instruction_names(encodings)
    encodings = {row["mnemonic"]: row for row in encodings}
    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py; do not edit.",
        "#pragma once",
        "",
        '#include "utilities/Tppc/PowerPCInstructionFrame.h"',
        "",
    ]
    for row in rows:
        lines.append(
            'inline constexpr PowerPCInstructionRow %s{%s, {PowerPCAccessKind::%s, %d, %s, PowerPCAddressRule::%s, '
            'PowerPCData::%s}};'
            % (constant_name(row), encoding_initializer(encodings[row["mnemonic"]], instructions), row["kind"], row["width"],
               "true" if row["reversed"] else "false", row["address"], row["data"]))
    sampled = [row for row in rows if row["mnemonic"] not in description.REGISTER_RANGE_ROWS]
    ranged = [row for row in rows if row["mnemonic"] in description.REGISTER_RANGE_ROWS]
    lines += ["", "// Every row sampled with RT/RS 3, RA 4, RB 5.",
              "inline constexpr PowerPCInstructionRow powerPCInstructionRows[] = {"]
    lines += ["    %s," % constant_name(row) for row in sampled]
    lines += ["};", "", "// The rows sampled with RT 30, RA 4, RB 5 (their register range may not hold RA).",
              "inline constexpr PowerPCInstructionRow powerPCRegisterRangeRows[] = {"]
    lines += ["    %s," % constant_name(row) for row in ranged]
    lines += ["};", ""]
    return "\n".join(lines)


def emitter_name(row):
    name = row["mnemonic"]
    dot = name.endswith(".")
    return "ppc" + name.rstrip(".").capitalize() + ("Dot" if dot else "")


def form_encoder(form):
    """The form's encoder: the opcode bits with each slot's value placed."""
    shape = forms.FORMS[form]
    arguments = ", ".join("std::uint32_t %s" % slot["name"] for slot in shape["slots"])
    parts = ["opcode"]
    for slot in shape["slots"]:
        name, shift = slot["name"], slot["shift"]
        if slot["layout"] == forms.ALIGNED:
            parts.append("(%s & 0x%xu)" % (name, ((1 << slot["width"]) - 1) << shift))
        elif slot["layout"] == forms.SPLIT:
            parts.append("(%s & 0x1fu) << %d | (%s >> 5 & 1u) << %d" % (name, shift, name, slot["high"]))
        else:
            parts.append("(%s & 0x%xu)" % (name, (1 << slot["width"]) - 1) + (" << %d" % shift if shift else ""))
    return ["constexpr std::uint32_t powerPCForm%s(std::uint32_t opcode, %s) {" % (form, arguments),
            "  return %s;" % " | ".join(parts), "}"]


def field_expression(name, argument):
    """The part of its slot's value that field `name` gives, `argument` holding its value."""
    info = forms.FIELDS[name]
    value = "static_cast<std::uint32_t>(%s)" % argument if info["signed"] else argument
    mask = (1 << info["bits"]) - 1
    if info["swapped"]:
        return "((%s & 0x1fu) << 5 | (%s >> 5 & 0x1fu))" % (value, value)
    text = "(%s & 0x%xu)" % (value, mask)
    return "%s << %d" % (text, info["shift"]) if info["shift"] else text


def row_emitter(row):
    form = row["form"]
    names = parameters(row)
    arguments = ", ".join("%s %s" % ("std::int32_t" if forms.FIELDS[n]["signed"] else "std::uint32_t", n.lower())
                          for n in names)
    contributions = {slot["name"]: [] for slot in forms.FORMS[form]["slots"]}
    fixed = {}
    for name in names:
        contributions[forms.FIELDS[name]["slot"]].append(field_expression(name, name.lower()))
    for target, source in row["copies"].items():
        contributions[forms.FIELDS[target]["slot"]].append(field_expression(target, source.lower()))
    for name, value in row["fixed"].items():
        slot_name = forms.FIELDS[name]["slot"]
        fixed[slot_name] = fixed.get(slot_name, 0) | forms.slot_value(forms.FIELDS[name], value)
    slots = []
    for slot in forms.FORMS[form]["slots"]:
        parts = contributions[slot["name"]] + (["%du" % fixed[slot["name"]]] if fixed.get(slot["name"]) else [])
        slots.append(" | ".join(parts) if parts else "0")
    opcode = forms.opcode_bits(form, row["primary"], row["extended"], row["rc"], row["oe"])
    return ["constexpr std::uint32_t %s(%s) {" % (emitter_name(row), arguments),
            "  return powerPCForm%s(0x%08xu, %s);" % (form, opcode, ", ".join(slots)), "}"]


def encoding_mask(row):
    mask = forms.opcode_mask(row["form"])
    for name in row["fixed"]:
        mask |= forms.field_bits(row["form"], name, -1)
    return mask


def encoding_opcode(row):
    word = forms.opcode_bits(row["form"], row["primary"], row["extended"], row["rc"], row["oe"])
    for name, value in row["fixed"].items():
        word |= forms.field_bits(row["form"], name, value)
    return word


def encoding_initializer(row, instructions):
    form_opcode = forms.opcode_bits(row["form"], row["primary"], row["extended"], row["rc"], row["oe"])
    return '{"%s", PowerPCForm::%s, %d, %d, %s, %s, 0x%08xu, 0x%08xu, "%s", 0x%08xu, 0x%08xu, %d}' % (
        row["mnemonic"], row["form"], row["primary"], row["extended"], "true" if row["rc"] else "false",
        "true" if row["oe"] else "false", encoding_opcode(row), encoding_mask(row),
        decoder.operation_name(row["instruction"], instructions), form_opcode, forms.opcode_mask(row["form"]),
        row["repeat"])


def instruction_names(encodings):
    return {row["mnemonic"] for row in encodings if row["instruction"] == row["mnemonic"]}


def render_encoders(encodings):
    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        '#include "utilities/Tppc/PowerPCInstructionFrame.h"',
        "",
        "// The form encoders: the opcode bits and each slot of the form placed in the word.",
    ]
    for form in forms.FORMS:
        lines += form_encoder(form)
    lines += ["", "// An emitter per row, its fields in the order the assembler writes them."]
    for row in encodings:
        lines += row_emitter(row)
    lines += ["", "// Every encoding row: its opcode bits (fixed fields included) and their mask.",
              "inline constexpr PowerPCEncoding powerPCEncodings[] = {"]
    instructions = instruction_names(encodings)
    lines += ["    %s," % encoding_initializer(row, instructions) for row in encodings]
    lines += ["};", ""]
    return "\n".join(lines)


def field_slot(name, encodings):
    """The slot field `name` sits in, from the forms of the rows that name it (a register
    slot is the same in every form); None when no row names it or the forms disagree."""
    info = forms.FIELDS[name]
    common = {slot["name"]: slot for slot in (forms.T, forms.A, forms.B, forms.C)}
    if info["slot"] in common:
        return common[info["slot"]]
    found = []
    for row in encodings:
        named = parameters(row) + list(row["fixed"]) + list(row["copies"].values())
        slot = forms.slot_of(row["form"], info["slot"]) if name in named else None
        if slot is not None and slot not in found:
            found.append(slot)
    return found[0] if len(found) == 1 else None


def field_extractor(name, info, slot):
    """The extractor of one field: its bits as they stand in the word, the two halves of a
    split slot joined, a swapped field's halves put back, a signed one sign-extended (an
    aligned displacement kept in bytes)."""
    function = "%sOf" % name.lower()
    if slot["layout"] == forms.SPLIT:
        value = "((word >> %d) & 0x1f) | ((word >> %d) & 1) << 5" % (slot["shift"], slot["high"])
    elif slot["layout"] == forms.ALIGNED:
        value = "word & 0x%x" % (((1 << slot["width"]) - 1) << slot["shift"])
    else:
        shift, mask = slot["shift"] + info["shift"], (1 << info["bits"]) - 1
        value = "(word >> %d) & 0x%x" % (shift, mask)
        if info["swapped"]:
            value = "((word >> %d) & 0x1f) | ((word >> %d) & 0x1f) << 5" % (shift + 5, shift)
    if info["signed"]:
        top = 1 << (info["bits"] - 1)
        return ["constexpr std::int32_t %s(PPCTargetInterpreterInstruction word) {" % function,
                "  return static_cast<std::int32_t>((%s) ^ 0x%x) - 0x%x;" % (value, top, top),
                "}"]
    return ["constexpr unsigned %s(PPCTargetInterpreterInstruction word) { return %s; }" % (function, value)]


def render_fields(encodings):
    """An extractor per field, named for the field (rtOf, frbOf, vrcOf, uimmOf, dsOf, sprOf),
    the primary and X-form extended opcodes, and the Rc and OE bits of the forms."""
    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/forms.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        '#include "utilities/Tppc/PowerPCInstructionFrame.h"',
        "",
        "// The fields of an instruction word, by the names the description gives them.",
    ]
    for name, info in forms.FIELDS.items():
        slot = field_slot(name, encodings)
        if slot is not None:
            lines += field_extractor(name, info, slot)
    xo_shift, xo_width = forms.FORMS["X"]["xo"]
    lines += [
        "// The primary opcode, and the extended opcode where the X form holds it.",
        "constexpr unsigned opcodeOf(PPCTargetInterpreterInstruction word) { return word >> 26; }",
        "constexpr unsigned extendedOpcodeOf(PPCTargetInterpreterInstruction word) { return (word >> %d) & 0x%x; }"
        % (xo_shift, (1 << xo_width) - 1),
        "// Rc of the forms that hold it in the last bit, OE of the XO form and Rc of the vector",
        "// compares (the VC form).",
        "constexpr bool rcOf(PPCTargetInterpreterInstruction word) { return ((word >> %d) & 1) != 0; }"
        % forms.FORMS["X"]["rc"],
        "constexpr bool oeOf(PPCTargetInterpreterInstruction word) { return ((word >> %d) & 1) != 0; }"
        % forms.FORMS["XO"]["oe"],
        "constexpr bool vectorRcOf(PPCTargetInterpreterInstruction word) { return ((word >> %d) & 1) != 0; }"
        % forms.FORMS["VC"]["rc"],
        "",
    ]
    return "\n".join(lines)


def sample_operand(row, operand):
    fields = operand_fields(operand)
    if len(fields) == 2:
        return "%d(%d)" % (sample_of(row, fields[0]), sample_of(row, fields[1]))
    value = sample_of(row, operand)
    # Branch displacements are written relative to the instruction.
    return ".%+d" % value if operand in ("LI", "BD") else "%d" % value


def encoding_sample_text(row):
    operands = ", ".join(sample_operand(row, operand) for operand in row["operands"])
    text = "\t%s %s" % (row["mnemonic"], operands) if operands else "\t%s" % row["mnemonic"]
    if row["machine"]:
        return "\t.machine push\n\t.machine %s\n%s\n\t.machine pop" % (row["machine"], text)
    return text


def render_encoding_samples(encodings):
    """The words the emitters give for the operands the samples are written with."""
    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py; do not edit.",
        "// Each encoding row's emitter called with the operands of its assembler sample, in row",
        "// order: a test holds these words against powerPCAssembledEncodings.",
        "#pragma once",
        "",
        '#include "utilities/Tppc/PowerPCEncoders.h"',
        "",
        "struct PowerPCEmittedSample {",
        "  const char* mnemonic;",
        "  PowerPCForm form;",
        "  std::uint32_t word;",
        "};",
        "",
        "inline constexpr PowerPCEmittedSample powerPCEmittedSamples[] = {",
    ]
    for row in encodings:
        values = ", ".join(str(sample_of(row, name)) for name in parameters(row))
        lines.append('    {"%s", PowerPCForm::%s, %s(%s)},' % (row["mnemonic"], row["form"], emitter_name(row), values))
    lines += ["};", ""]
    return "\n".join(lines)


SAMPLE_REGISTERS = (3, 4, 5)
REGISTER_RANGE_SAMPLE_REGISTERS = (30, 4, 5)


def sample_text(row, registers):
    rt, ra, rb = registers
    if row["form"] == "X":
        return "\t%s %d, %d, %d" % (row["mnemonic"], rt, ra, rb)
    # The D and DS forms: a displacement whose top five bits sit where the X form's RB does.
    return "\t%s %d, %d(%d)" % (row["mnemonic"], rt, rb << 11, ra)


def render_samples(rows, encodings=None):
    encodings = description.encodings() if encodings is None else encodings
    sampled = [row for row in rows if row["mnemonic"] not in description.REGISTER_RANGE_ROWS]
    ranged = [row for row in rows if row["mnemonic"] in description.REGISTER_RANGE_ROWS]
    lines = [
        "/* Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py; do not edit.",
        "   One instruction per row, in row order, with RT/RS, RA, RB = %d, %d, %d (a displacement" % SAMPLE_REGISTERS,
        "   of RB << 11 in the D and DS forms); the register-range rows after them with RT %d. */"
        % REGISTER_RANGE_SAMPLE_REGISTERS[0],
        "\t.machine power7",
        "\t.section \".rodata\", \"a\"",
        "\t.align 2",
        "\t.globl powerPCInstructionSamples",
        "powerPCInstructionSamples:",
    ]
    lines += [sample_text(row, SAMPLE_REGISTERS) for row in sampled]
    lines += [
        "\t.globl powerPCInstructionSamplesEnd",
        "powerPCInstructionSamplesEnd:",
        "\t.globl powerPCRegisterRangeSamples",
        "powerPCRegisterRangeSamples:",
    ]
    lines += [sample_text(row, REGISTER_RANGE_SAMPLE_REGISTERS) for row in ranged]
    lines += [
        "\t.globl powerPCRegisterRangeSamplesEnd",
        "powerPCRegisterRangeSamplesEnd:",
        "/* Every encoding row, in row order, with the sample values of its fields. */",
        "\t.globl powerPCAssembledEncodings",
        "powerPCAssembledEncodings:",
    ]
    lines += [encoding_sample_text(row) for row in encodings]
    lines += [
        "\t.globl powerPCAssembledEncodingsEnd",
        "powerPCAssembledEncodingsEnd:",
        "\t.section .note.GNU-stack, \"\", @progbits",
        "",
    ]
    return "\n".join(lines)


def write_if_changed(path, text):
    old = open(path).read() if os.path.exists(path) else None
    if old != text:
        with open(path, "w") as output:
            output.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--output-dir")
    parser.add_argument("--host-output-dir")
    arguments = parser.parse_args()
    rows = description.rows()
    try:
        check(rows)
    except CheckFailure as failure:
        print("ppcdesc: %s" % failure, file=sys.stderr)
        return 1
    if arguments.output_dir:
        os.makedirs(arguments.output_dir, exist_ok=True)
        encodings = description.encodings()
        write_if_changed(os.path.join(arguments.output_dir, "PowerPCEncoders.h"), render_encoders(encodings))
        write_if_changed(os.path.join(arguments.output_dir, "PowerPCEncodingSamples.h"),
                         render_encoding_samples(encodings))
        write_if_changed(os.path.join(arguments.output_dir, "PowerPCInstructions.h"), render(rows))
        write_if_changed(os.path.join(arguments.output_dir, "PPCInstructionDecoder.h"), decoder.render(encodings))
        write_if_changed(os.path.join(arguments.output_dir, "PowerPCInstructionFields.h"), render_fields(encodings))
        write_if_changed(os.path.join(arguments.output_dir, "PowerPCInstructionSamples.S"), render_samples(rows))
    if arguments.host_output_dir:
        os.makedirs(arguments.host_output_dir, exist_ok=True)
        write_if_changed(os.path.join(arguments.host_output_dir, "HostInstructionStubs.h"),
                         interpreter.render_stubs(description.encodings()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
