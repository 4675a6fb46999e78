"""The IR decoder's binding of the description (model only; its emitter comes with the IR
decoder). Handlers are named `irDecode_` + section and index, builder methods `ir` +
mnemonic + form, undefined encodings go to `irDecodeInvalid` and refusals to `irIllegal`.
MMX and SSE forms decode their ModRM operand in the handler before the builder runs.
A builder of an integer family takes its form's destination kind and operand size from the
family's neutral table (familyforms.py), as the interpreter's handler templates do.
"""

import familyforms
import forms as catalogue
import slotmap

HANDLER_PREFIX = "irDecode_"
METHOD_PREFIX = "ir"
INVALID_HANDLER = "irDecodeInvalid"
REJECT = "irIllegal"
# Operand codes of MMX and SSE registers: their forms are decoded before the builder runs.
PREDECODED_CODES = ("N", "P", "Q", "U", "V", "W")


def bind(row):
    """Handler, builder per operand size, the builders' family shapes ((destination kind,
    operand bits) per size, None outside the integer families), whether LOCK is refused and
    whether the handler decodes the ModRM operand itself."""
    handler = HANDLER_PREFIX + slotmap.slot_name(row["slot"])
    family = familyforms.family_of(row["mnemonic"])
    builders = []
    shapes = []
    for size in catalogue.row_sizes(row):
        form = catalogue.row_form(row, size)
        builders.append(METHOD_PREFIX + row["mnemonic"] + ("_" + form if form and not row.get("bare") else ""))
        shapes.append(familyforms.shape(family, row["mnemonic"], form) if family else None)
    predecode = any(code[:1] in PREDECODED_CODES for code in catalogue.codes(row["forms"]))
    return {"handler": handler, "builders": builders, "shapes": shapes, "family": family,
            "refuseLock": not row["lock"], "predecode": predecode}


def check(rows, expect):
    for row in [h for r in rows for h in slotmap.handlers_of(r)]:
        b = bind(row)
        expect(b["handler"].startswith(HANDLER_PREFIX) and all(m.startswith(METHOD_PREFIX) for m in b["builders"]),
               "IR naming", row["slot"], str(b))
        expect(b["family"] is None or all(b["shapes"]), "a family row has its form's shape", row["slot"],
               "%s %s" % (row["mnemonic"], b["builders"]))
