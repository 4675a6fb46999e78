"""The PowerPC instruction decoder, derived from the encoding rows.

A word is decoded with at most two table loads: the primary table at its top six bits, and
for the eight primary opcodes that have one, a second table at the index below. Each table
entry is a dispatcher (a primary entry with a second table), a leaf (an instruction) or the
default (no instruction). The generator gives every instruction the entries its rows
reach: the bits of a table's index that a row's opcode (primary and extended opcode, Rc, OE
and any field the row fixes) does not set are free, so the row claims every value of them,
except the C slot of the A and VA forms, which the row's `repeat` bounds.

The decoder is one template over its visitor. A visitor that says decodesEveryInstruction
(the target interpreter) has an operation per instruction and decodeUnimplemented for the
default; any other (the fault inspector) has an operation per memory instruction and
decodeUnhandled for the rest and for the default. The whole-vector accesses are among the
rest: their leaves call decodeUnhandled, and the visitor may still decode them by their
access rows (PPC_DECODER_UNHANDLED_ACCESSES).
"""

import forms
import interpreter
import rows as description


class DecoderFailure(Exception):
    def __init__(self, check, row, detail):
        super().__init__(check, row, detail)
        self.check, self.row, self.detail = check, row, detail


# The tables in the order they lie: name, primary opcode (None for the primary table), size,
# and the index as (shift, width) of the word.
TABLES = [
    ("primary", None, 64, (26, 6)),
    ("table4", 4, 2048, (0, 11)),
    ("table19", 19, 1024, (1, 10)),
    ("table30", 30, 16, (1, 4)),
    ("table31", 31, 1024, (1, 10)),
    ("table58", 58, 4, (0, 2)),
    ("table59", 59, 32, (1, 5)),
    ("table62", 62, 4, (0, 2)),
    ("table63", 63, 1024, (1, 10)),
]
SECONDARY = {primary: (name, size, index) for name, primary, size, index in TABLES if primary is not None}

# The forms whose table repeats an instruction over its C slot (FRC, vC), bounded by the row.
REPEATED_FORMS = ("A", "VA")
C_SLOT = forms.slot_of("A", "c")
# The form with a leaf for each value of the shift's sixth bit, which its index holds.
SPLIT_LEAF_FORMS = ("XS",)


def operation_name(instruction, instructions):
    """decode, the mnemonic with its first letter upper case and its dot dropped; Dot kept
    where the mnemonic without it is another instruction (addic. beside addic)."""
    bare = instruction.rstrip(".")
    dot = instruction.endswith(".") and bare in instructions
    return "decode" + bare.capitalize() + ("Dot" if dot else "")


def row_opcode(row):
    """The bits a row fixes and their mask: opcodes, Rc, OE and the fixed fields."""
    form = row["form"]
    word = forms.opcode_bits(form, row["primary"], row["extended"], row["rc"], row["oe"])
    mask = forms.opcode_mask(form)
    for name, value in row["fixed"].items():
        word |= forms.field_bits(form, name, value)
        mask |= forms.field_bits(form, name, -1)
    return word, mask


def row_entries(row):
    """(table, index) of every entry the row reaches."""
    primary = row["primary"]
    if primary not in SECONDARY:
        return [("primary", primary)]
    table, size, (shift, width) = SECONDARY[primary]
    word, mask = row_opcode(row)
    index_bits = ((1 << width) - 1) << shift
    fixed = mask & index_bits
    c_bits = forms.place(C_SLOT, -1) if row["form"] in REPEATED_FORMS else 0
    reached = []
    for index in range(size):
        bits = index << shift
        if bits & fixed != word & fixed:
            continue
        if bits & c_bits and (bits >> C_SLOT["shift"]) & 31 >= row["repeat"]:
            continue
        if not bits & c_bits and row["repeat"] < 1:
            continue
        reached.append((table, index))
    return reached


def leaf_key(row, table, index):
    """A leaf's name: the instruction's, with the shift's sixth bit for the split forms."""
    suffix = ""
    if row["form"] in SPLIT_LEAF_FORMS:
        shift = SECONDARY[row["primary"]][2][0]
        suffix = "Shift%d" % ((index << shift) >> forms.slot_of(row["form"], "sh")["high"] & 1)
    return suffix


def build(encodings=None):
    """The tables: {table: [entry]} where an entry is ("dispatch", table), ("leaf", instruction,
    suffix) or ("default",); and the instructions in row order."""
    encodings = description.encodings() if encodings is None else encodings
    instructions = []
    for row in encodings:
        if row["instruction"] == row["mnemonic"]:
            instructions.append(row["mnemonic"])
    known = set(instructions)
    entries = {name: [("default",)] * size for name, _, size, _ in TABLES}
    for primary, (name, _, _) in SECONDARY.items():
        entries["primary"][primary] = ("dispatch", name)
    claimed_by = {}
    reached = set()
    for row in encodings:
        instruction = row["instruction"]
        if instruction not in known:
            raise DecoderFailure("instruction has a row", row, "names '%s', which no row is" % instruction)
        for table, index in row_entries(row):
            owner = claimed_by.get((table, index))
            if owner is not None and owner[0] != instruction:
                raise DecoderFailure("one instruction per entry", row, "%s %d is also '%s' (row '%s')"
                                     % (table, index, owner[0], owner[1]))
            claimed_by[(table, index)] = (instruction, row["mnemonic"])
            entries[table][index] = ("leaf", instruction, leaf_key(row, table, index))
            reached.add(instruction)
    for row in encodings:
        if row["instruction"] == row["mnemonic"] and row["mnemonic"] not in reached:
            raise DecoderFailure("instruction has an entry", row, "no table entry reaches it")
    return entries, instructions


def is_whole_vector(access):
    return access["address"] == description.RA_OR_ZERO_QUADWORD


def memory_instructions():
    """The instructions with an operation of the fault inspector: every access row but the
    whole-vector accesses."""
    return [row["mnemonic"] for row in description.access_rows() if not is_whole_vector(row)]


def unhandled_accesses():
    """The access rows whose leaves in the fault inspector's set call decodeUnhandled."""
    return [row["mnemonic"] for row in description.access_rows() if is_whole_vector(row)]


def check(encodings=None):
    build(encodings)


def constant_name(mnemonic):
    return "PPC_" + mnemonic.rstrip(".").upper()


def render(encodings=None):
    entries, instructions = build(encodings)
    known = set(instructions)
    memory = set(memory_instructions())
    operation = {name: operation_name(name, known) for name in instructions}
    leaves = []
    for table, _, _, _ in TABLES:
        for entry in entries[table]:
            if entry[0] == "leaf" and entry[1:] not in leaves:
                leaves.append(entry[1:])
    leaves.sort(key=lambda leaf: (instructions.index(leaf[0]), leaf[1]))

    def leaf_name(leaf):
        return "leaf" + operation[leaf[0]][len("decode"):] + leaf[1]

    def entry_name(entry):
        if entry[0] == "dispatch":
            return "L::dispatch" + entry[1][len("table"):]
        if entry[0] == "default":
            return "L::leafDefault"
        return "L::" + leaf_name(entry[1:])

    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py; do not edit.",
        "#pragma once",
        "",
        '#include "utilities/Tppc/PowerPCInstructionFrame.h"',
        "",
        "// Every instruction the decoder knows, by the name of its operation (decode<Name>).",
        "#define PPC_DECODER_INSTRUCTIONS(X) \\",
    ]
    lines += ["  X(%s) \\" % operation[name][len("decode"):] for name in instructions]
    lines += ["", "// The memory instructions with an operation of the fault inspector, with their access rows.",
              "#define PPC_DECODER_MEMORY_INSTRUCTIONS(X) \\"]
    lines += ["  X(%s, %s) \\" % (operation[name][len("decode"):], constant_name(name))
              for name in instructions if name in memory]
    unhandled = set(unhandled_accesses())
    lines += ["", "// The accesses without an operation of the fault inspector (their leaves call",
              "// decodeUnhandled), with their access rows.",
              "#define PPC_DECODER_UNHANDLED_ACCESSES(X) \\"]
    lines += ["  X(%s, %s) \\" % (operation[name][len("decode"):], constant_name(name))
              for name in instructions if name in unhandled]
    lines += ["", "// The instructions whose operation in the target interpreter hands the word to",
              "// decodeUnimplemented (tools/ppcdesc/interpreter.py).",
              "#define PPC_TARGET_INTERPRETER_FORWARDED(X) \\"]
    lines += ["  X(%s) \\" % operation[name][len("decode"):] for name in interpreter.forwarded(instructions)]
    lines += [
        "",
        "template <class Visitor>",
        "struct PPCDecoderTableSet;",
        "",
        "// The entries of one table set: a leaf per instruction (sradi has one per value of the",
        "// shift's sixth bit), the default and the dispatchers of the second tables. A leaf calls",
        "// its visitor's operation and answers 4, the bytes of the instruction.",
        "template <class Visitor>",
        "struct PPCDecoderLeaves {",
        "  typedef PPCTargetInterpreterInstruction Word;",
        "  static int leafDefault(Visitor* visitor, Word word) {",
        "    if constexpr (Visitor::decodesEveryInstruction) {",
        "      visitor->decodeUnimplemented(word);",
        "    } else {",
        "      visitor->decodeUnhandled(word);",
        "    }",
        "    return 4;",
        "  }",
    ]
    for leaf in leaves:
        name = operation[leaf[0]]
        if leaf[0] in memory:
            body = ["    visitor->%s(word);" % name]
        else:
            body = ["    if constexpr (Visitor::decodesEveryInstruction) {", "      visitor->%s(word);" % name,
                    "    } else {", "      visitor->decodeUnhandled(word);", "    }"]
        lines += ["  static int %s(Visitor* visitor, Word word) {" % leaf_name(leaf)] + body + ["    return 4;", "  }"]
    for name, primary, size, (shift, width) in TABLES[1:]:
        index = "(word >> %d) & 0x%x" % (shift, (1 << width) - 1) if shift else "word & 0x%x" % ((1 << width) - 1)
        lines += ["  static int dispatch%d(Visitor* visitor, Word word) {" % primary,
                  "    return PPCDecoderTableSet<Visitor>::tables.%s[%s](visitor, word);" % (name, index), "  }"]
    lines += ["};", "", "// The nine tables of a set, in the order they lie.", "template <class Visitor>",
              "struct PPCDecoderTables {", "  typedef int (*Entry)(Visitor*, PPCTargetInterpreterInstruction);"]
    for name, primary, size, _ in TABLES:
        lines.append("  Entry %s[%d];" % (name, size))
    lines += ["};", "", "template <class Visitor>", "struct PPCDecoderTableSet : PPCDecoderLeaves<Visitor> {",
              "  typedef PPCDecoderLeaves<Visitor> L;", "  static constexpr PPCDecoderTables<Visitor> tables = {"]
    for name, _, size, _ in TABLES:
        names = [entry_name(entry) for entry in entries[name]]
        lines.append("      {")
        for start in range(0, size, 4):
            lines.append("          " + " ".join("&%s," % n for n in names[start:start + 4]))
        lines.append("      },")
    lines += ["  };", "};", "",
              "// The decoder of one visitor: decode(word) calls the visitor's operation for the word.",
              "template <class Visitor>",
              "class PPCInstructionDecoder {",
              " public:",
              "  typedef PPCDecoderTableSet<Visitor> TableSet;",
              "  void setVisitor(Visitor* owner) { visitor = owner; }",
              "  int decode(PPCTargetInterpreterInstruction word) const {",
              "    return TableSet::tables.primary[word >> 26](visitor, word);",
              "  }",
              "",
              "  Visitor* visitor = nullptr;",
              "};", ""]
    return "\n".join(lines)
