"""The IR decoder's binding of the description: the IR operand-handler classes and the form
keys they serve (emitted as X86IROperandClasses.h), the handler and builder names, and the
decoder instance X86VoskIRDecoder<Delegate, CodeSize, Record> (X86VoskIRDecoder.h), a client
of the shared frame (frame.py). Handlers are named `irDecode_` + section and index, builders
`ir` + the interpreter's method name without `inter` (the rows' per-size departures apply to
both clients; `irMethod` departs for the IR alone), undefined encodings go to
`irDecodeInvalid` and refusals to `irIllegal`. MMX and SSE forms decode their ModRM operand
in the handler before the builder runs, as do the rows with `irPredecode` (LDMXCSR and
STMXCSR), into the one descriptor it names.
A builder of an integer family takes its form's destination kind and operand size from the
family's neutral table (familyforms.py), as the interpreter's handler templates do.
The delegate declares every builder from X86IRBuilders.h; a builder is bound to a hand-written
family (irfamilies/, familybinding.py) or gets a generated stand-in body (X86IRStandIns.cpp).
"""

import os
from collections import namedtuple

import extensions
import familybinding
import familyforms
import forms as catalogue
import frame
import prefixes
import slotmap

HANDLER_PREFIX = "irDecode_"
METHOD_PREFIX = "ir"
# The prefix of a method name the rows give for both clients (the interpreter's).
SHARED_METHOD_PREFIX = "inter"
INVALID_HANDLER = "irDecodeInvalid"
REJECT = "irIllegal"
# Operand codes of MMX and SSE registers: their forms are decoded before the builder runs.
PREDECODED_CODES = ("N", "P", "Q", "U", "V", "W")


def builder_name(row, size):
    """The builder of a row at one operand size: `ir` + the interpreter's method name without
    `inter` (the rows' per-size departures apply to both clients), unless the row departs for
    the IR alone (`irMethod`)."""
    form = catalogue.row_form(row, size)
    name = METHOD_PREFIX + row["mnemonic"] + ("_" + form if form and not row.get("bare") else "")
    shared = catalogue.by_size(row.get("method", {}), size)
    if shared:
        name = METHOD_PREFIX + shared[len(SHARED_METHOD_PREFIX):]
    return catalogue.by_size(row.get("irMethod", {}), size, name)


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
        builders.append(builder_name(row, size))
        shapes.append(familyforms.shape(family, row["mnemonic"], form) if family else None)
    predecode = "irPredecode" in row or any(code[:1] in PREDECODED_CODES for code in catalogue.codes(row["forms"]))
    return {"handler": handler, "builders": builders, "shapes": shapes, "family": family,
            "refuseLock": not row["lock"], "predecode": predecode}


def check(rows, expect):
    for row in [h for r in rows for h in slotmap.handlers_of(r)]:
        b = bind(row)
        expect(b["handler"].startswith(HANDLER_PREFIX) and all(m.startswith(METHOD_PREFIX) for m in b["builders"]),
               "IR naming", row["slot"], str(b))
        expect(b["family"] is None or all(b["shapes"]), "a family row has its form's shape", row["slot"],
               "%s %s" % (row["mnemonic"], b["builders"]))
    check_classes(rows, expect)
    check_instance(rows, expect)


# The IR operand-handler classes: one per operand signature, nested in X86VoskIRDelegate.
# Each names its sizes (getDestinationSize / getSourceSize), what descriptors 0 and 1 hold,
# the class fields the decoder plants, the operations it overrides beyond the root's
# defaults and how its operand bytes are read: LAZY (the first operation that needs them
# decodes), PREDECODED (the decoder decodes the ModRM operand before the builder runs) or
# NONE (no operand bytes, or the builder reads them itself). Family and argument select the
# hand-written template of the class (src/irConstructor/Sx86/IROperandFamilies.h):
#  1 E alone               0 plain, 1 a register destination written whole (SLDT, STR, SMSW)
#  2 E,G                   0
#  3 G,E                   0
#  4 E,immediate           0 (the source size is the immediate's)
#  5 E,count               0 the constant 1, 1 CL
#  6 segment register,Ew   0 Seg,RM16, 1 RM16,Seg
#  7 register from opcode  0 planted number, 1 the stack pointer
#  8 register,immediate    0
#  9 two planted registers 0
# 10 memory offset         0 store to the offset, 1 load from it
# 11 fixed segment         the segment number
# 12 strings               STRING_KINDS index
# 13 memory only           0 integer, 1 environment image (the integer class's signature), 2 80-bit
# 14 far memory            0 reg and far pointer, 1 far pointer alone, 2 memory and reg
# 15 x87 stack register    0 ST(i) read and ST(0) written, 1 ST(i) read and written
# 16 float in memory       0
# 17 sizes only            the class's number in the family (ports, branch targets,
#                          immediates, no operands, system registers, MXCSR memory)
# 18 MMX and SSE           the class's number in the family (sizes only)
LAZY, PREDECODED, NONE = "lazy", "predecoded", "none"
OPERATIONS = ["decode", "getKind", "getValue", "getFloatValue", "getAddress", "setValue", "getSourceSize",
              "getDestinationSize", "decodeForm"]
SIZES = ["getSourceSize", "getDestinationSize"]
IRClass = namedtuple("IRClass", "family destination source argument operands fields overrides decoding")
IR_CLASSES = {}
GENERAL_IR_CLASS_COUNT = 108
SIMD_IR_CLASS_COUNT = 35
SIZES_ONLY_FAMILY = 17
SIMD_FAMILY = 18
STRING_KINDS = ["Scas", "Lods", "Stos", "Movs", "Outs", "Ins"]


def _ir(name, family, destination, source, argument, operands, fields, overrides, decoding=LAZY):
    assert name not in IR_CLASSES, name
    ops = overrides.split() + SIZES
    IR_CLASSES[name] = IRClass(family, destination, source, argument, tuple(operands.split(",")),
                               tuple(fields.split()), tuple(o for o in OPERATIONS if o in ops), decoding)


# 1. The general r/m classes.
for n in (32, 16, 8):
    _ir("OH_RM%d" % n, 1, n, n, 0, "rm", "", "decode getValue setValue")
for n in (32, 16):
    _ir("OH_RM%dDest" % n, 1, n, n, 1, "rm", "", "decode setValue")
for n in (32, 16, 8):
    _ir("OH_RM%d_Reg%d" % (n, n), 2, n, n, 0, "rm,reg", "", "decode getValue setValue")
for n in (32, 16, 8):
    _ir("OH_Reg%d_RM%d" % (n, n), 3, n, n, 0, "reg,rm", "", "decode getValue getAddress setValue")
for n, s in ((32, 16), (32, 8), (16, 8)):
    _ir("OH_Reg%d_RM%d" % (n, s), 3, n, s, 0, "reg,rm", "", "decode getValue getAddress setValue")
for n in (32, 16):
    _ir("OH_RM%d_Imm8" % n, 4, n, 8, 0, "rm,imm", "", "decode getValue setValue")
for n in (32, 16, 8):
    _ir("OH_RM%d_Imm%d" % (n, n), 4, n, n, 0, "rm,imm", "", "decode getValue setValue decodeForm")
for count, argument in (("CL", 1), ("One", 0)):
    for n in (32, 16, 8):
        _ir("OH_RM%d_%s" % (n, count), 5, n, 8, argument, "rm," + count, "", "decode getValue setValue")
# 2. Registers named by the opcode or fixed, and the port operands.
for n in (32, 16, 8):
    _ir("OH_OpReg%d" % n, 7, n, n, 0, "opreg", "regNumber", "getValue setValue", NONE)
_ir("OH_ESP", 7, 32, 32, 1, "ESP", "", "getValue setValue", NONE)
_ir("OH_SP", 7, 16, 16, 1, "SP", "", "getValue setValue", NONE)
for n in (32, 16, 8):
    _ir("OH_OpReg%d_Imm%d" % (n, n), 8, n, n, 0, "opreg,imm", "regNumber", "decode getValue setValue")
for n in (32, 16):
    _ir("OH_OpReg%d_OpReg%d" % (n, n), 9, n, n, 0, "destNumber,regNumber", "regNumber destNumber",
        "decode getValue setValue")
PORT_CLASSES = [("OH_DX_EAX", 16, 32, "DX,EAX"), ("OH_DX_AL", 16, 8, "DX,AL"), ("OH_EAX_DX", 32, 16, "EAX,DX"),
                ("OH_AL_DX", 8, 16, "AL,DX"), ("OH_EAX_Imm8", 32, 8, "EAX,port"), ("OH_AX_Imm8", 16, 8, "AX,port"),
                ("OH_Imm8_EAX", 8, 32, "port,EAX"), ("OH_Imm8_AX", 8, 16, "port,AX"), ("OH_Imm8_AL", 8, 8, "port,AL")]
SIZES_ONLY = [name for name, _, _, _ in PORT_CLASSES]
for name, destination, source, operands in PORT_CLASSES:
    _ir(name, SIZES_ONLY_FAMILY, destination, source, SIZES_ONLY.index(name), operands, "", "", NONE)
for accumulator, n in (("EAX", 32), ("AX", 16), ("AL", 8)):
    _ir("OH_Moffs%d_%s" % (n, accumulator), 10, n, n, 0, "moffs," + accumulator, "", "decode getValue setValue")
for accumulator, n in (("EAX", 32), ("AX", 16), ("AL", 8)):
    _ir("OH_%s_Moffs%d" % (accumulator, n), 10, n, n, 1, accumulator + ",moffs", "", "decode getValue setValue")
# 3. Segment registers.
for number, segment in enumerate(["ES", "CS", "SS", "DS", "FS", "GS"]):
    _ir("OH_" + segment, 11, 16, 16, number, segment, "", "getValue setValue", NONE)
_ir("OH_Seg_RM16", 6, 16, 16, 0, "sreg,rm", "", "decode getValue setValue")
_ir("OH_RM16_Seg", 6, 16, 16, 1, "rm,sreg", "wholeRegister", "decode getValue setValue")
# 4. String operands: the source segment planted (DS), the destination ES.
STRING_CLASSES = [
    ("Scas", "OH_%s_DstStr%d", "%s,dststr", "", "decode getValue getAddress setValue"),
    ("Lods", "OH_%s_SrcStr%d", "%s,srcstr", "segment", "getValue getAddress setValue"),
    ("Stos", "OH_DstStr%d_%s", "dststr,%s", "", "getValue setValue"),
    ("Movs", "OH_DstStr%d_SrcStr%d", "dststr,srcstr", "segment", "decode getValue getAddress setValue"),
    ("Outs", "OH_DX_SrcStr%d", "DX,srcstr", "segment", "getValue getAddress setValue"),
    ("Ins", "OH_DstStr%d_DX", "dststr,DX", "", "getValue setValue"),
]
for kind, pattern, operands, fields, overrides in STRING_CLASSES:
    for accumulator, n in (("EAX", 32), ("AX", 16), ("AL", 8)):
        if kind == "Scas" or kind == "Lods":
            name, ops = pattern % (accumulator, n), operands % accumulator
        elif kind == "Stos":
            name, ops = pattern % (n, accumulator), operands % accumulator
        elif kind == "Movs":
            name, ops = pattern % (n, n), operands
        else:
            name, ops = pattern % n, operands
        destination, source = {"Outs": (16, n), "Ins": (n, 16)}.get(kind, (n, n))
        _ir(name, 12, destination, source, STRING_KINDS.index(kind), ops, fields, overrides,
            LAZY if "decode" in overrides.split() else NONE)
# 5. Memory-only and far-pointer classes.
for n in (32, 16, 64, 8):
    _ir("OH_Mem%d" % n, 13, n, n, 0, "mem", "", "decode getKind getValue getFloatValue getAddress setValue")
_ir("OH_MemEnv", 13, 32, 32, 1, "mem", "", "decode getKind getValue getFloatValue getAddress setValue")
_ir("OH_Mem80", 13, 80, 80, 2, "mem", "", "decode getKind getAddress")
for n in (32, 16):
    _ir("OH_Reg%d_MemFar" % n, 14, n, n, 0, "reg,mem", "", "decode setValue")
for n in (32, 16):
    _ir("OH_MemFar%d" % n, 14, n, n, 1, "mem", "", "decode decodeForm")
for n in (32, 16):
    _ir("OH_Mem%d_Reg%d" % (n, n), 14, n, n, 2, "mem,reg", "", "decode getValue setValue decodeForm")
# 6. x87 classes.
_ir("OH_X87Register", 15, 80, 80, 0, "sti", "", "getKind getValue getFloatValue setValue")
_ir("OH_X87DestRegister", 15, 80, 80, 1, "sti", "", "getKind getValue getFloatValue setValue")
for n in (32, 64, 80):
    _ir("OH_Float%dMem" % n, 16, n, n, 0, "mem", "",
        "decode getKind getFloatValue getAddress setValue")
# 7. Branch targets, immediates, operand-less forms, system registers and MXCSR memory:
# the builders read what they need through the decode record.
for name, n in [("OH_Rel8", 8), ("OH_Rel16", 16), ("OH_Rel32", 32), ("OH_FarImm32", 32), ("OH_FarImm16", 16),
                ("OH_Imm8", 8), ("OH_Imm16", 16), ("OH_Imm32", 32), ("OH_NoOH", 0), ("OH_DebugReg_Reg32", 32),
                ("OH_ControlReg_Reg32", 32), ("OH_Reg32_DebugReg", 32), ("OH_Reg32_ControlReg", 32),
                ("OH_MemDst32", 32), ("OH_MemSrc32", 32)]:
    SIZES_ONLY.append(name)
    # The MXCSR operand is decoded by the decoder into the one descriptor its row names.
    decoding = PREDECODED if name in ("OH_MemDst32", "OH_MemSrc32") else NONE
    _ir(name, SIZES_ONLY_FAMILY, n, n, SIZES_ONLY.index(name), "", "", "", decoding)
# 8. The MMX and SSE classes: sizes only, the ModRM operand decoded by the decoder.
SIMD_IR_CLASSES = [
    ("OH_XMMRM128", 128, 128), ("OH_MMXRM64", 64, 64), ("OH_XMM128_XMMRM32", 128, 32),
    ("OH_XMM128_XMMRM64", 128, 64), ("OH_XMMRM32_XMM128", 32, 128), ("OH_XMMRM64_XMM128", 64, 128),
    ("OH_XMMRM128_XMM128", 128, 128), ("OH_XMM32_XMMRM32", 32, 32), ("OH_XMM64_XMMRM64", 64, 64),
    ("OH_Reg32_XMMRM32", 32, 32), ("OH_Reg32_XMMRM64", 32, 64), ("OH_XMM128_RM32", 128, 32),
    ("OH_MMX64_RM32", 64, 32), ("OH_RM32_XMM128", 32, 128), ("OH_RM32_MMX64", 32, 64),
    ("OH_MMX64_XMMRM128", 64, 128), ("OH_MMX64_XMMRM64", 64, 64), ("OH_XMM128_MMXRM64", 128, 64),
    ("OH_XMM128_MMXReg64", 128, 64), ("OH_MMX64_XMMReg128", 64, 128), ("OH_Reg32_XMMReg128", 32, 128),
    ("OH_Reg32_MMXReg64", 32, 64), ("OH_Reg32_XMMReg128_Imm8", 32, 128), ("OH_Reg32_MMXReg64_Imm8", 32, 64),
    ("OH_XMM128_RM16_Imm8", 128, 16), ("OH_MMX64_RM16_Imm8", 64, 16), ("OH_XMMReg128_Imm8", 128, 128),
    ("OH_MMXReg64_Imm8", 64, 64), ("OH_Mem128_XMM128", 128, 128), ("OH_Mem64_MMX64", 64, 64),
    ("OH_Mem64_XMM128", 64, 128), ("OH_XMM128_Mem64", 128, 64), ("OH_XMM128_XMMReg128", 128, 128),
    ("OH_MMX64_MMXReg64", 64, 64), ("OH_MMXRM64_MMX64", 64, 64),
]
for number, (name, destination, source) in enumerate(SIMD_IR_CLASSES):
    # The operand written first goes to descriptor 0; the register-first forms put ModRM.reg there.
    _ir(name, SIMD_FAMILY, destination, source, number, "first,second", "", "", PREDECODED)

# Form keys (forms.class_form of a row at an operand size) -> IR class.
IR_CLASS_OF_FORM = {
    "EbGb": "OH_RM8_Reg8", "EwGw": "OH_RM16_Reg16", "EdGd": "OH_RM32_Reg32",
    "EwGwIb": "OH_RM16_Reg16", "EdGdIb": "OH_RM32_Reg32", "EwGwCL": "OH_RM16_Reg16", "EdGdCL": "OH_RM32_Reg32",
    "GbEb": "OH_Reg8_RM8", "GwEw": "OH_Reg16_RM16", "GdEd": "OH_Reg32_RM32",
    "GwEwIb": "OH_Reg16_RM16", "GwEwIw": "OH_Reg16_RM16", "GdEdIb": "OH_Reg32_RM32", "GdEdId": "OH_Reg32_RM32",
    "GwEb": "OH_Reg16_RM8", "GdEb": "OH_Reg32_RM8", "GdEw": "OH_Reg32_RM16", "GvEw": "OH_Reg32_RM16",
    "Eb": "OH_RM8", "Ew": "OH_RM16", "Ed": "OH_RM32", "MwRw": "OH_RM16Dest", "MwRd": "OH_RM32Dest",
    "EbIb": "OH_RM8_Imm8", "EwIw": "OH_RM16_Imm16", "EdId": "OH_RM32_Imm32",
    "EwIb": "OH_RM16_Imm8", "EdIb": "OH_RM32_Imm8",
    "Eb1": "OH_RM8_One", "Ew1": "OH_RM16_One", "Ed1": "OH_RM32_One",
    "EbCL": "OH_RM8_CL", "EwCL": "OH_RM16_CL", "EdCL": "OH_RM32_CL",
    "r8": "OH_OpReg8", "r16": "OH_OpReg16", "r32": "OH_OpReg32", "Reg8": "OH_OpReg8",
    "AL": "OH_OpReg8", "AH": "OH_OpReg8", "AX": "OH_OpReg16", "EAX": "OH_OpReg32", "SP": "OH_SP", "ESP": "OH_ESP",
    "ALIb": "OH_OpReg8_Imm8", "AXIw": "OH_OpReg16_Imm16", "EAXId": "OH_OpReg32_Imm32",
    "r8Ib": "OH_OpReg8_Imm8", "r16Iw": "OH_OpReg16_Imm16", "r32Id": "OH_OpReg32_Imm32",
    "r16AX": "OH_OpReg16_OpReg16", "r32EAX": "OH_OpReg32_OpReg32", "o16": "OH_OpReg16_OpReg16",
    "AXDX": "OH_OpReg16_OpReg16", "DXAX": "OH_OpReg16_OpReg16",
    "ALDX": "OH_AL_DX", "EAXDX": "OH_EAX_DX", "DXAL": "OH_DX_AL", "DXEAX": "OH_DX_EAX",
    "AXIb": "OH_AX_Imm8", "EAXIb": "OH_EAX_Imm8", "IbAL": "OH_Imm8_AL", "IbAX": "OH_Imm8_AX", "IbEAX": "OH_Imm8_EAX",
    "ObAL": "OH_Moffs8_AL", "OwAX": "OH_Moffs16_AX", "OdEAX": "OH_Moffs32_EAX",
    "ALOb": "OH_AL_Moffs8", "AXOw": "OH_AX_Moffs16", "EAXOd": "OH_EAX_Moffs32",
    "ES": "OH_ES", "CS": "OH_CS", "SS": "OH_SS", "DS": "OH_DS", "FS": "OH_FS", "GS": "OH_GS",
    "SwEw": "OH_Seg_RM16", "EvSw": "OH_RM16_Seg", "EwSw": "OH_RM16_Seg", "EdSw": "OH_RM16_Seg",
    "ALYb": "OH_AL_DstStr8", "AXYw": "OH_AX_DstStr16", "EAXYd": "OH_EAX_DstStr32",
    "ALXb": "OH_AL_SrcStr8", "AXXw": "OH_AX_SrcStr16", "EAXXd": "OH_EAX_SrcStr32",
    "YbAL": "OH_DstStr8_AL", "YwAX": "OH_DstStr16_AX", "YdEAX": "OH_DstStr32_EAX",
    "YbXb": "OH_DstStr8_SrcStr8", "YwXw": "OH_DstStr16_SrcStr16", "YdXd": "OH_DstStr32_SrcStr32",
    "XbYb": "OH_DstStr8_SrcStr8", "XwYw": "OH_DstStr16_SrcStr16", "XdYd": "OH_DstStr32_SrcStr32",
    "DXXb": "OH_DX_SrcStr8", "DXXw": "OH_DX_SrcStr16", "DXXd": "OH_DX_SrcStr32",
    "YbDX": "OH_DstStr8_DX", "YwDX": "OH_DstStr16_DX", "YdDX": "OH_DstStr32_DX",
    # Memory-only forms: x87 integers, control and status words, descriptor-table images,
    # CMPXCHG8B, the cache-line and page forms, the x87 and FXSAVE state images.
    "M16int": "OH_Mem16", "M32int": "OH_Mem32", "M64int": "OH_Mem64", "M80bcd": "OH_Mem80", "Mw": "OH_Mem16",
    "Ms_o16": "OH_Mem16", "Ms_o32": "OH_Mem32", "Mq_o16": "OH_Mem16", "Mq_o32": "OH_Mem32", "Mb": "OH_Mem8",
    "M": "OH_MemEnv",
    "GwMp": "OH_Reg16_MemFar", "GdMp": "OH_Reg32_MemFar", "Mp_o16": "OH_MemFar16", "Mp_o32": "OH_MemFar32",
    "GwMa": "OH_Mem16_Reg16", "GdMa": "OH_Mem32_Reg32",
    "STi": "OH_X87Register", "ST0STi": "OH_X87Register", "STiST0": "OH_X87DestRegister",
    "M32fp": "OH_Float32Mem", "M64fp": "OH_Float64Mem", "M80fp": "OH_Float80Mem",
    "Jb": "OH_Rel8", "Jw": "OH_Rel16", "Jd": "OH_Rel32", "Ap_o16": "OH_FarImm16", "Ap_o32": "OH_FarImm32",
    "Ib": "OH_Imm8", "Iw": "OH_Imm16", "Id": "OH_Imm32", "IwIb": "OH_Imm16",
    "": "OH_NoOH", "o32": "OH_NoOH",
    "DRnRd": "OH_DebugReg_Reg32", "CRnRd": "OH_ControlReg_Reg32", "RdDRn": "OH_Reg32_DebugReg",
    "RdCRn": "OH_Reg32_ControlReg", "MdDst": "OH_MemDst32", "MdSrc": "OH_MemSrc32",
    # The MMX and SSE forms.
    "VdqWdq": "OH_XMMRM128", "PqQq": "OH_MMXRM64", "VssWss": "OH_XMM128_XMMRM32", "VsdWsd": "OH_XMM128_XMMRM64",
    "WssVss": "OH_XMMRM32_XMM128", "WsdVsd": "OH_XMMRM64_XMM128", "WdqVdq": "OH_XMMRM128_XMM128",
    "Comiss": "OH_XMM32_XMMRM32", "Comisd": "OH_XMM64_XMMRM64", "GdWss": "OH_Reg32_XMMRM32",
    "GdWsd": "OH_Reg32_XMMRM64", "VdEd": "OH_XMM128_RM32", "PdEd": "OH_MMX64_RM32", "EdVd": "OH_RM32_XMM128",
    "EdPd": "OH_RM32_MMX64", "PqWpd": "OH_MMX64_XMMRM128", "PqWps": "OH_MMX64_XMMRM64",
    "VpsQq": "OH_XMM128_MMXRM64", "VdqNq": "OH_XMM128_MMXReg64", "PqUq": "OH_MMX64_XMMReg128",
    "GdUdq": "OH_Reg32_XMMReg128", "GdNq": "OH_Reg32_MMXReg64", "GdUdqIb": "OH_Reg32_XMMReg128_Imm8",
    "GdNqIb": "OH_Reg32_MMXReg64_Imm8", "VdqEwIb": "OH_XMM128_RM16_Imm8", "PqEwIb": "OH_MMX64_RM16_Imm8",
    "UdqIb": "OH_XMMReg128_Imm8", "NqIb": "OH_MMXReg64_Imm8", "MdqVdq": "OH_Mem128_XMM128",
    "MqPq": "OH_Mem64_MMX64", "MqVq": "OH_Mem64_XMM128", "VqMq": "OH_XMM128_Mem64",
    "VdqUdq": "OH_XMM128_XMMReg128", "PqNq": "OH_MMX64_MMXReg64", "QqPq": "OH_MMXRM64_MMX64",
}


def class_of(row, size):
    """The IR class of a row at one operand size, or None."""
    return IR_CLASS_OF_FORM.get(catalogue.class_form(row, size))


def check_classes(rows, expect):
    general = [n for n, c in IR_CLASSES.items() if c.family != SIMD_FAMILY]
    simd = [n for n, c in IR_CLASSES.items() if c.family == SIMD_FAMILY]
    expect(len(IR_CLASSES) == GENERAL_IR_CLASS_COUNT + SIMD_IR_CLASS_COUNT, "143 IR operand classes", None,
           "%d classes" % len(IR_CLASSES))
    expect(len(general) == GENERAL_IR_CLASS_COUNT, "108 general IR operand classes", None, "%d" % len(general))
    expect(len(simd) == SIMD_IR_CLASS_COUNT, "35 MMX and SSE IR operand classes", None, "%d" % len(simd))
    signatures = {}
    for name, c in IR_CLASSES.items():
        expect(name.startswith("OH_") and 1 <= c.family <= SIMD_FAMILY, "IR operand class named and in a family",
               None, name)
        signature = (c.family, c.destination, c.source, c.argument)
        expect(signature not in signatures, "one IR class per template", None,
               "%s and %s" % (name, signatures.get(signature)))
        signatures[signature] = name
        expect(c.decoding in (LAZY, PREDECODED, NONE), "IR class decoding", None, name)
        expect("decode" not in c.overrides or c.decoding == LAZY, "an IR class that decodes decodes lazily",
               None, name)
        expect(c.family != SIMD_FAMILY or c.overrides == tuple(SIZES), "MMX and SSE IR classes carry only sizes",
               None, name)
    for form, name in IR_CLASS_OF_FORM.items():
        expect(name in IR_CLASSES, "every mapped IR class exists", None, "%s -> %s" % (form, name))
    for row in [h for r in rows for h in slotmap.handlers_of(r)]:
        for size in catalogue.row_sizes(row):
            expect(class_of(row, size) is not None, "every entered row maps to an IR class", row["slot"],
                   "%s form %s at operand size %d" % (row["mnemonic"], catalogue.class_form(row, size), size))
    expect(set(IR_CLASS_OF_FORM.values()) == set(IR_CLASSES), "every IR class serves a form", None,
           " ".join(sorted(set(IR_CLASSES) - set(IR_CLASS_OF_FORM.values()))))
    expect(sum(1 for c in IR_CLASSES.values() if "decodeForm" in c.overrides) == 7, "seven IR classes decode a form",
           None, "")


def emit_classes_header():
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// The IR operand-handler classes: X86_IR_OPERAND_CLASS(name, family, destination bits,",
           "// source bits, argument), families and arguments as tools/x86desc/ir.py describes them;",
           "// then the MMX and SSE classes as X86_IR_SIMD_OPERAND_CLASS, which an includer that does",
           "// not tell them apart leaves undefined: they are then X86_IR_OPERAND_CLASS entries too.",
           ""]
    simd = []
    for name, c in IR_CLASSES.items():
        entry = "%s, %d, %d, %d, %d" % (name, c.family, c.destination, c.source, c.argument)
        if c.family == SIMD_FAMILY:
            simd.append(entry)
        else:
            out.append("X86_IR_OPERAND_CLASS(%s)" % entry)
    parameters = "name, family, destination, source, argument"
    out += ["",
            "#ifndef X86_IR_SIMD_OPERAND_CLASS",
            "#define X86_IR_SIMD_OPERAND_CLASS(%s) X86_IR_OPERAND_CLASS(%s)" % (parameters, parameters),
            "#define X86_IR_SIMD_OPERAND_CLASS_AS_GENERAL",
            "#endif"]
    out += ["X86_IR_SIMD_OPERAND_CLASS(%s)" % entry for entry in simd]
    out += ["#ifdef X86_IR_SIMD_OPERAND_CLASS_AS_GENERAL",
            "#undef X86_IR_SIMD_OPERAND_CLASS",
            "#undef X86_IR_SIMD_OPERAND_CLASS_AS_GENERAL",
            "#endif"]
    # The operations each class overrides, for an includer that asks: bit n is OPERATIONS[n].
    out += ["",
            "// X86_IR_OPERAND_OPERATIONS(name, mask): the operations the class overrides, bit n the",
            "// n-th of %s." % ", ".join(OPERATIONS),
            "#ifdef X86_IR_OPERAND_OPERATIONS"]
    for name, c in IR_CLASSES.items():
        mask = sum(1 << OPERATIONS.index(o) for o in c.overrides)
        out.append("X86_IR_OPERAND_OPERATIONS(%s, 0x%03X)" % (name, mask))
    out.append("#endif")
    return "\n".join(out) + "\n"


# The decoder instance: a client of the shared frame (frame.py), generated slot by slot like
# the interpreter's. Entry names beside the handlers of the rows.
PREFIX_HANDLER_PREFIX = "irDecodePrefix_"
DISPATCHER_PREFIX = "irDispatch_"
ESCAPE_HANDLER = "irDecodeEscape0F"
# A chooser's bodies: irDecode_0F_58_66, _F2, _F3, and _body without a mandatory prefix.
NO_PREFIX_BODY = "body"
# The segment the string classes' source starts from before the builder takes the
# instruction's own.
STRING_SOURCE_SEGMENT = "DS"
# The instruction-set extensions whose builders refuse the instruction while switched off.
EXTENSION_SWITCHES = [("MMX_ENABLED", extensions.MMX), ("SSE_ENABLED", extensions.SSE),
                      ("SSE2_ENABLED", extensions.SSE2)]
FAMILIES_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "irfamilies")
FAMILY_FILE_PREFIX = "X86IRFamily_"


def body_name(body):
    return HANDLER_PREFIX + slotmap.slot_name(body["slot"]) + "_" + (body["prefix"] or NO_PREFIX_BODY)


def entry_name(kind, entry):
    """The instance's function for a slot of a kind other than a row."""
    return {"Prefix": PREFIX_HANDLER_PREFIX + str(entry), "Escape": ESCAPE_HANDLER, "Invalid": INVALID_HANDLER,
            "Dispatcher": DISPATCHER_PREFIX + str(entry)}[kind]


def planted_fields(cls, row, size):
    """The fields of the class the handler presets: (member, value). The register from the
    opcode comes from the row, a fixed register of the form (AL, AH, eAX) from the form."""
    fields = IR_CLASSES[cls].fields
    fixed = catalogue.describe(row["forms"], size)["fixedRegisters"]
    register = row.get("register", fixed[0][0] if fixed else 0)
    if "destNumber" in fields:
        source, destination = row.get("registers", (0, register))
        return [("regNumber", source), ("destNumber", destination)]
    if "regNumber" in fields:
        return [("regNumber", register)]
    if "segment" in fields:
        return [("segment", prefixes.SEGMENT_NUMBER[STRING_SOURCE_SEGMENT])]
    if "wholeRegister" in fields:
        return [("wholeRegister", 1)]
    return []


def variants(row):
    """Per operand size (without 66, with 66 in the 16-bit-code instance): builder, class,
    preset fields and the form's facts."""
    out = []
    for size in catalogue.row_sizes(row):
        cls = class_of(row, size)
        out.append({"builder": builder_name(row, size), "class": cls, "plant": planted_fields(cls, row, size),
                    "form": catalogue.describe(row["forms"], size, row.get("port", False))})
    return out


def builders(rows):
    """(builder, class) pairs in first-use order."""
    seen, pairs = set(), []
    for row in [h for r in rows for h in slotmap.handlers_of(r)]:
        for v in variants(row):
            if (v["builder"], v["class"]) not in seen:
                seen.add((v["builder"], v["class"]))
                pairs.append((v["builder"], v["class"]))
    return pairs


def families():
    return familybinding.load(FAMILIES_FOLDER, "x86irfamily_")


def stand_ins(rows):
    """(builder, class) pairs not bound to a hand-written family: they get generated bodies."""
    pairs = builders(rows)
    bound, _ = familybinding.bind(families(), pairs)
    return [(m, c) for m, c in pairs if (m, c) not in bound]


def extension_switch(builder):
    """The switch of an MMX, SSE or SSE2 builder, else None."""
    base = builder[len(METHOD_PREFIX):]
    return next((switch for switch, names in EXTENSION_SWITCHES if base in names), None)


def check_instance(rows, expect):
    pairs = builders(rows)
    for method, cls in pairs:
        expect(cls in IR_CLASSES, "every bound class exists", None, "%s(%s)" % (method, cls))
    names = {m for m, _ in pairs}
    for switch, bases in EXTENSION_SWITCHES:
        for base in bases:
            expect(METHOD_PREFIX + base in names,
                   "every extension builder is a row's", None, "%s (%s)" % (base, switch))
    for row in [h for r in rows for h in slotmap.handlers_of(r)]:
        predecoded = [IR_CLASSES[v["class"]].decoding == PREDECODED for v in variants(row)]
        expect(all(predecoded) == bind(row)["predecode"] and len(set(predecoded)) == 1,
               "the MMX and SSE forms are decoded before the builder", row["slot"], row["mnemonic"])
        expect(not row.get("irPortByte") or row.get("port"), "only a port row takes the port byte", row["slot"],
               row["mnemonic"])
    familybinding.check(families(), pairs, {}, expect)


# What each instance's block holds: entries by kind.
EXPECTED_ENTRIES = {"invalid": 308, "prefix": 11, "escape": 1, "dispatcher": 34, "handler": 1030}


def check_entries(block, expect):
    """The entries of the instance's block: 308 irDecodeInvalid, the 11 prefix entries, the
    escape, 34 dispatchers and 1,030 handlers of their own."""
    entries = [slot_entry(block, slot) for slot in range(slotmap.BLOCK_SIZE)]
    got = {"invalid": entries.count(INVALID_HANDLER),
           "prefix": len({e for e in entries if e.startswith(PREFIX_HANDLER_PREFIX)}),
           "escape": entries.count(ESCAPE_HANDLER),
           "dispatcher": len({e for e in entries if e.startswith(DISPATCHER_PREFIX)}),
           "handler": len({e for e in entries if e.startswith(HANDLER_PREFIX)})}
    expect(got == EXPECTED_ENTRIES, "the IR instance's entries", None, str(got))
    handlers = [e for e in entries if e.startswith(HANDLER_PREFIX)]
    expect(len(handlers) == len(set(handlers)), "no IR handler sits in two slots", None, "")


def _emit_call(w, indent, v, row):
    form = v["form"]
    group_row = row["slot"] >= 512
    most = max(catalogue.max_trailing_bytes(catalogue.describe(row["forms"], bits), bits, group_row)
               for bits in (16, 32))
    if most > 0:
        w("%sif (Frame::length(record) > %d && !Frame::fits(record, %s, %d, %s))" % (
            indent, prefixes.MAX_INSTRUCTION_LENGTH - most, "true" if form["modRM"] else "false",
            form["immediateBytes"], "true" if form["moffs"] else "false"))
        w("%s  return Frame::refuse(delegate, record);" % indent)
    w("%stypename Delegate::%s handler(record, delegate->operandContext, delegate->currentTag);" % (
        indent, v["class"]))
    for member, value in v["plant"]:
        w("%shandler.%s = %d;" % (indent, member, value))
    if IR_CLASSES[v["class"]].decoding == PREDECODED:
        # A row naming its descriptor has no ModRM.reg operand.
        rm, reg = (row["irPredecode"], -1) if "irPredecode" in row else (form["rmOperand"], form["regOperand"])
        w("%sdelegate->decodeBeforeBuilder(&handler, %d, %d);" % (indent, rm, reg))
    w("%sdelegate->%s(&handler);" % (indent, v["builder"]))
    if row.get("irPortByte"):
        w("%srecord->fetch8();  // the port byte, after the builder" % indent)


def _emit_handler(w, row, name):
    vs = variants(row)
    w("  // %s" % (" ".join([slotmap.slot_label(row["slot"]), row["mnemonic"], row["forms"]]).rstrip()))
    w("  static std::uint32_t %s(Delegate* delegate, Record* record) {" % name)
    if not row["lock"]:
        w("    if ((record->prefixes & x86prefix::LOCK) != 0) return Frame::refuse(delegate, record);")
    same = len(vs) == 2 and all(vs[0][k] == vs[1][k] for k in ("builder", "class", "plant")) and all(
        vs[0]["form"][k] == vs[1]["form"][k] for k in ("modRM", "immediateBytes", "moffs"))
    if len(vs) == 2 and not same:
        w("    if (wide(record)) {")
        _emit_call(w, "      ", vs[1], row)
        w("    } else {")
        _emit_call(w, "      ", vs[0], row)
        w("    }")
    else:
        _emit_call(w, "    ", vs[0], row)
    w("    return Frame::length(record);")
    w("  }")


def _emit_chooser(w, row):
    by_prefix = {b["prefix"]: b for b in row["bodies"]}
    for body in row["bodies"]:
        _emit_handler(w, body, body_name(body))
    frame.emit_chooser(w, slotmap.slot_label(row["slot"]), bind(row)["handler"], by_prefix, body_name)


def emit_instance(block, rows):
    """The IR decoder instance: a template over the delegate, the code size (16 or 32) and
    the decode record."""
    out = []
    w = out.append
    w("// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.")
    w("//")
    w("// The IR decoder instance: X86VoskIRDecoder<Delegate, 16, Record> decodes 16-bit code,")
    w("// X86VoskIRDecoder<Delegate, 32, Record> 32-bit code. The delegate provides `operandContext`,")
    w("// `currentTag`, irIllegal(record), decodeBeforeBuilder(handler, rm, reg) for the MMX and SSE")
    w("// forms, the operand-handler classes as Delegate::OH_... and the builders of X86IRBuilders.h.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("")
    w('#include "x86Decoder/X86DecoderFrame.h"')
    w("")
    w("template <typename DelegateType, unsigned CodeSize, typename RecordType>")
    w("struct X86VoskIRDecoder {")
    w('  static_assert(CodeSize == 16 || CodeSize == 32, "code size 16 or 32");')
    w("  typedef DelegateType Delegate;")
    w("  typedef RecordType Record;")
    w("  typedef X86DecoderFrame<X86VoskIRDecoder> Frame;")
    w("  typedef X86OpcodeDispatchTable<Delegate, Record> Table;")
    w("")
    w("  static const Table block;")
    w("  // The address size of the instance (1 32-bit, 2 16-bit) and the one a 67 prefix selects.")
    w("  static constexpr std::uint32_t defaultAddressSize = CodeSize == 16 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32;")
    w("  static constexpr std::uint32_t otherAddressSize = CodeSize == 16 ? X86_ADDRESS_SIZE_32 : X86_ADDRESS_SIZE_16;")
    w("")
    w("  static void reject(Delegate* delegate, Record* record) { delegate->%s(record); }" % REJECT)
    w("")
    w("  // The 32-bit form of a v or z operand: 66 in 16-bit code, no 66 in 32-bit code.")
    w("  static bool wide(const Record* record) {")
    w("    return (CodeSize == 32) != ((record->prefixes & x86prefix::OPERAND_SIZE) != 0);")
    w("  }")
    w("")
    w("  // Prefixes, escape and invalid encodings.")
    for byte, name in sorted(slotmap.PREFIXES.items()):
        w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::%s(d, r); }" % (
            entry_name("Prefix", name), frame.frame_function(byte)))
    w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::escape0F(d, r); }" % ESCAPE_HANDLER)
    w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::invalid(d, r); }" % INVALID_HANDLER)
    w("")
    w("  // Group dispatchers.")
    kinds = {slotmap.PLAIN: "dispatchPlain", slotmap.MOD_SPLIT: "dispatchModSplit", slotmap.BY_66: "dispatchBy66",
             slotmap.FIXED_HALF: "dispatchPlain"}
    for name, slot, group, selection, first in slotmap.dispatchers():
        w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::template %s<%d>(d, r); }" % (
            entry_name("Dispatcher", name), kinds[selection], first))
    w("")
    w("  // Per-opcode handlers.")
    for row in sorted(rows, key=lambda r: r["slot"]):
        if "bodies" in row:
            _emit_chooser(w, row)
        else:
            _emit_handler(w, row, bind(row)["handler"])
    w("};")
    w("")
    w("template <typename DelegateType, unsigned CodeSize, typename RecordType>")
    w("const typename X86VoskIRDecoder<DelegateType, CodeSize, RecordType>::Table")
    w("    X86VoskIRDecoder<DelegateType, CodeSize, RecordType>::block = {{")
    for slot in range(slotmap.BLOCK_SIZE):
        w("        &X86VoskIRDecoder::%s,  // %d %s" % (slot_entry(block, slot), slot, slotmap.slot_label(slot)))
    w("}};")
    return "\n".join(out) + "\n"


def slot_entry(block, slot):
    kind = block.kinds[slot]
    if kind == "Row":
        return HANDLER_PREFIX + slotmap.slot_name(slot)
    return entry_name(kind, block.entries[slot])


GENERATED = "// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit."
RECORD_TYPE = "X86NInstruction<X86InstructionReader>"
DELEGATE_TYPE = "X86VoskIRDelegate"


def instance_type(code_size):
    return "X86VoskIRDecoder<%s, %d, %s>" % (DELEGATE_TYPE, code_size, RECORD_TYPE)


def emit_builders_header(rows):
    out = [GENERATED,
           "// The builders of X86VoskIRDelegate the decoder calls: X86_IR_BUILDER(builder, class), once",
           "// per operand class the builder serves.",
           ""]
    out += ["X86_IR_BUILDER(%s, %s)" % pair for pair in builders(rows)]
    return "\n".join(out) + "\n"


def emit_stand_in_list(rows):
    out = [GENERATED,
           "// The builders not written yet, which leave their instruction to the interpreter (or refuse",
           "// it while their extension is switched off): X86_IR_STAND_IN(builder, class).",
           ""]
    out += ["X86_IR_STAND_IN(%s, %s)" % pair for pair in stand_ins(rows)]
    return "\n".join(out) + "\n"


def emit_stand_in_bodies(rows):
    out = [GENERATED,
           "// The bodies of the builders not written yet.",
           '#include "irConstructor/Sx86/X86VoskIRDelegate.h"',
           '#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"',
           ""]
    for method, cls in stand_ins(rows):
        switch = extension_switch(method)
        if switch:
            out.append("void X86VoskIRDelegate::%s(%s* handler) { extensionStandIn(handler, %s); }" % (
                method, cls, switch))
        else:
            out.append("void X86VoskIRDelegate::%s(%s* handler) { standIn(handler); }" % (method, cls))
    return "\n".join(out) + "\n"


def emit_family_sources(rows):
    pairs = builders(rows)
    bound, _ = familybinding.bind(families(), pairs)
    sources = {}
    for name, module in families():
        out = [GENERATED,
               "// The builders of the %s family." % name,
               '#include "irConstructor/Sx86/X86VoskIRDelegate.h"',
               '#include "%s"' % module.HEADER,
               ""]
        for method, cls in pairs:
            entry = bound.get((method, cls))
            if entry is not None and entry[0] == name:
                out.append("void X86VoskIRDelegate::%s(%s* handler) { %s }" % (method, cls, entry[1]))
        sources[FAMILY_FILE_PREFIX + name + ".cpp"] = "\n".join(out) + "\n"
    return sources


def emit_blocks_header():
    out = [GENERATED,
           "// The IR decoder's two instances over the IR delegate and its decode records, and their",
           "// one-byte maps as the block decode loop reaches them.",
           "#pragma once",
           "",
           '#include "irConstructor/Sx86/IRBlockDecodeLoop.h"',
           '#include "irConstructor/Sx86/X86InstructionReader.h"',
           '#include "irConstructor/Sx86/X86VoskIRDelegate.h"',
           '#include "x86Decoder/X86NInstruction.h"',
           '#include "x86Decoder/X86VoskIRDecoder.h"',
           ""]
    for size in (16, 32):
        out += ["typedef %s X86IRInstance%d;" % (instance_type(size), size),
                "extern template struct %s;" % instance_type(size),
                "extern const X86IRDispatchBlock x86IRDecoderBlock%d;" % size]
    return "\n".join(out) + "\n"


def emit_block_source(block, size):
    out = [GENERATED,
           '#include "irConstructor/Sx86-autogen/X86IRBlocks.h"',
           "",
           "template struct %s;" % instance_type(size),
           "",
           "const X86IRDispatchBlock x86IRDecoderBlock%d = {{" % size]
    for slot in range(256):
        out.append("    &X86IRInstance%d::%s," % (size, slot_entry(block, slot)))
    out.append("}};")
    return "\n".join(out) + "\n"
