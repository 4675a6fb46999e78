"""The IR decoder's binding of the description (model only; its emitter comes with the IR
decoder). Handlers are named `irDecode_` + section and index, builder methods `ir` +
mnemonic + form, undefined encodings go to `irDecodeInvalid` and refusals to `irIllegal`.
MMX and SSE forms decode their ModRM operand in the handler before the builder runs.
"""

import forms as catalogue
import interpreter
import slotmap

HANDLER_PREFIX = "irDecode_"
METHOD_PREFIX = "ir"
INVALID_HANDLER = "irDecodeInvalid"
REJECT = "irIllegal"
# Operand codes of MMX and SSE registers: their forms are decoded before the builder runs.
PREDECODED_CODES = ("N", "P", "Q", "U", "V", "W")


def bind(row):
    """Handler, builder per operand size, whether LOCK is refused and whether the handler
    decodes the ModRM operand itself."""
    handler = HANDLER_PREFIX + slotmap.slot_name(row["slot"])
    builders = []
    for size in catalogue.row_sizes(row):
        form = interpreter.row_form(row, size)
        builders.append(METHOD_PREFIX + row["mnemonic"] + ("_" + form if form and not row.get("bare") else ""))
    predecode = any(code[:1] in PREDECODED_CODES for code in catalogue.codes(row["forms"]))
    return {"handler": handler, "builders": builders, "refuseLock": not row["lock"], "predecode": predecode}


def check(rows, expect):
    for row in [h for r in rows for h in interpreter.handlers_of(r)]:
        b = bind(row)
        expect(b["handler"].startswith(HANDLER_PREFIX) and all(m.startswith(METHOD_PREFIX) for m in b["builders"]),
               "IR naming", row["slot"], str(b))
