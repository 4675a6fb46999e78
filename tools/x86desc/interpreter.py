"""The interpreter's binding of the description: handler and method names, `_unusual` twins,
operand classes with the fields a handler plants, the refusal, and the generated instance.

Handlers are named `interDecode_` + section and index; delegate methods `inter` + mnemonic
+ `_` + the form's opcode-map codes with v and z resolved by operand size; a method with
prefix-dependent behaviour has an `_unusual` twin that any of prefix bits 0-5 selects.
"""

import extensions
import forms as catalogue
import frame
import handlerfamilies
import prefixes
import slotmap
from forms import resolve_form, row_form  # noqa: F401 (resolve_form: its tests read it here)
from slotmap import handlers_of

HANDLER_PREFIX = "interDecode_"
BODY_PREFIX = "interDecodeBody_"
PREFIX_HANDLER_PREFIX = "interDecodePrefix_"
DISPATCHER_PREFIX = "interDispatch_"
ESCAPE_HANDLER = "interDecodeEscape0F"
INVALID_HANDLER = "interDecodeInvalid"
METHOD_PREFIX = "inter"
UNUSUAL_SUFFIX = "_unusual"
REJECT = "stopBeforeInstruction"

# The general operand classes: name -> (family, bits, family argument). Bits are the
# N of the class name (the destination's size where two sizes are named). Families and
# their arguments:
#  1 E,G                                   0
#  2 G,E                                   the source's bits
#  3 segment register and Ew               0 OH_Sreg_RM16, 1 OH_RM16_Sreg
#  4 register and memory only, far memory  0 OH_RegN_Mem, 1 OH_RegN_FarMem, 2 OH_FarMemN
#  5 E,I                                   the immediate's bits
#  6 E alone                               0
#  7 count                                 0 one, 1 CL
#  8 SLDT-type stores                      0
#  9 register from the opcode              0, 1 for the stack pointer classes
# 10 two registers                         0
# 11 register and immediate                0
# 12 port I/O                              0 acc,DX  1 DX,acc  2 acc,port byte  3 port byte,acc
# 13 immediate, 14 relative, 15 far pointer immediate   0
# 16 memory offset                         0 load, 1 store
# 17 strings                               0 Lods 1 Movs 2 Outs 3 Scas 4 Stos 5 Ins
# 18 segment registers                     the segment number
# 19 control and debug registers           0
# 20 no operands                           0
# The memory-operand classes of the x87 and memory-only forms follow in families of their
# own, counted apart (MEMORY_CLASSES):
# 21 integer or untyped memory             0, 1 for a state image (FXSAVE, FXRSTOR), 2 packed BCD
# 23 x87 stack register                    0 ST(i) read and ST(0) written, 1 ST(i) both
# 24 float in memory                       0
# and then the MMX and SSE classes, which carry no behaviour (SIMD_CLASSES):
# 22 one form of MMX or SSE operands       the class's number in the list
CLASSES = {}
MEMORY_CLASSES = {}
SIMD_CLASSES = {}
STRING_KINDS = ["Lods", "Movs", "Outs", "Scas", "Stos", "Ins"]


def _c(name, family, bits, arg=0):
    assert name not in CLASSES, name
    CLASSES[name] = (family, bits, arg)


for n in (8, 16, 32):
    _c("OH_RM%d_Reg%d" % (n, n), 1, n)
for n in (8, 16, 32):
    _c("OH_Reg%d_RM%d" % (n, n), 2, n, n)
_c("OH_Reg16_RM8", 2, 16, 8)
_c("OH_Reg32_RM8", 2, 32, 8)
_c("OH_Reg32_RM16", 2, 32, 16)
_c("OH_Sreg_RM16", 3, 16, 0)
_c("OH_RM16_Sreg", 3, 16, 1)
for n in (16, 32):
    _c("OH_Reg%d_Mem" % n, 4, n, 0)
for n in (16, 32):
    _c("OH_Reg%d_FarMem" % n, 4, n, 1)
for n in (16, 32):
    _c("OH_FarMem%d" % n, 4, n, 2)
for n in (8, 16, 32):
    _c("OH_RM%d_Imm%d" % (n, n), 5, n, n)
_c("OH_RM16_Imm8", 5, 16, 8)
_c("OH_RM32_Imm8", 5, 32, 8)
for n in (8, 16, 32):
    _c("OH_RM%d" % n, 6, n)
for n in (8, 16, 32):
    _c("OH_RM%d_One" % n, 7, n, 0)
for n in (8, 16, 32):
    _c("OH_RM%d_CL" % n, 7, n, 1)
_c("OH_RM16_Store16", 8, 16)
_c("OH_RM32_Store16", 8, 32)
for n in (8, 16, 32):
    _c("OH_OpReg%d" % n, 9, n, 0)
_c("OH_SP", 9, 16, 1)
_c("OH_ESP", 9, 32, 1)
_c("OH_Reg16_Reg16", 10, 16)
_c("OH_Reg32_Reg32", 10, 32)
for n in (8, 16, 32):
    _c("OH_OpReg%d_Imm%d" % (n, n), 11, n)
_c("OH_AL_DX", 12, 8, 0)
_c("OH_EAX_DX", 12, 32, 0)
_c("OH_DX_AL", 12, 8, 1)
_c("OH_DX_EAX", 12, 32, 1)
_c("OH_AX_Port8", 12, 16, 2)
_c("OH_EAX_Port8", 12, 32, 2)
_c("OH_Port8_AL", 12, 8, 3)
_c("OH_Port8_AX", 12, 16, 3)
_c("OH_Port8_EAX", 12, 32, 3)
for n in (8, 16, 32):
    _c("OH_Imm%d" % n, 13, n)
for n in (8, 16, 32):
    _c("OH_Rel%d" % n, 14, n)
_c("OH_FarPtr16", 15, 16)
_c("OH_FarPtr32", 15, 32)
for reg, n in (("AL", 8), ("AX", 16), ("EAX", 32)):
    _c("OH_%s_Moffs" % reg, 16, n, 0)
for reg, n in (("AL", 8), ("AX", 16), ("EAX", 32)):
    _c("OH_Moffs_%s" % reg, 16, n, 1)
for kind, name in enumerate(STRING_KINDS):
    for n in (8, 16, 32):
        _c("OH_%s%d" % (name, n), 17, n, kind)
for segment in ["ES", "CS", "SS", "DS", "FS", "GS"]:
    _c("OH_" + segment, 18, 16, prefixes.SEGMENT_NUMBER[segment])
_c("OH_CRn_Reg32", 19, 32)
_c("OH_Reg32_CRn", 19, 32)
_c("OH_DRn_Reg32", 19, 32)
_c("OH_Reg32_DRn", 19, 32)
_c("OH_NoOH", 20, 0)
_c("OH_Leave", 20, 0)

GENERAL_CLASS_COUNT = 96
GENERAL_FAMILIES = range(1, 21)


def _m(name, family, bits, arg=0):
    assert name not in CLASSES and name not in MEMORY_CLASSES, name
    MEMORY_CLASSES[name] = (family, bits, arg)


# CMPXCHG8B and the x87 and descriptor-table forms with a 16-bit or 32-bit integer in memory.
_m("OH_M16Int", 21, 16)
_m("OH_M32Int", 21, 32)
# The byte addressed by CLFLUSH, INVLPG and PREFETCH, and the state image of FXSAVE and FXRSTOR.
_m("OH_Mem8", 21, 8)
_m("OH_MemEnv", 21, 32, 1)
# The x87 operands: 64-bit integers and packed BCD in memory, the stack registers (ST(i)
# read with ST(0) written, or ST(i) both), and floats of 32, 64 and 80 bits in memory.
_m("OH_M64Int", 21, 64)
_m("OH_M80Bcd", 21, 80, 2)
_m("OH_X87Register", 23, 80, 0)
_m("OH_X87DestRegister", 23, 80, 1)
_m("OH_M32Fp", 24, 32)
_m("OH_M64Fp", 24, 64)
_m("OH_M80Fp", 24, 80)

# The MMX and SSE classes, one per operand form in opcode-map codes; the instructions they
# serve all stop before running, so the classes keep the base operations.
SIMD_CLASS_NAMES = [
    "OH_XMMRM128", "OH_MMXRM64", "OH_VssWss", "OH_VsdWsd", "OH_WdqVdq", "OH_WssVss", "OH_WqVq", "OH_QqPq",
    "OH_MdqVdq", "OH_MqPq", "OH_MqVq", "OH_VqMq", "OH_VdqUdq", "OH_PqNq", "OH_PqUq", "OH_VdqNq", "OH_GdUdq",
    "OH_GdNq", "OH_GdUdqIb", "OH_GdNqIb", "OH_VdqEwIb", "OH_PqEwIb", "OH_UdqIb", "OH_NqIb", "OH_EdVd", "OH_EdPd",
    "OH_VdEd", "OH_PdEd", "OH_VsdWsdCompare", "OH_VssWssCompare", "OH_GdWss", "OH_GdWsd", "OH_PqWpd", "OH_PqWps",
    "OH_VxQq", "OH_StmxcsrMd", "OH_LdmxcsrMd",
]
SIMD_CLASS_COUNT = 37
SIMD_FAMILY = 22
for number, name in enumerate(SIMD_CLASS_NAMES):
    assert name not in CLASSES and name not in MEMORY_CLASSES, name
    SIMD_CLASSES[name] = (SIMD_FAMILY, 0, number)

ALL_CLASSES = dict(CLASSES)
ALL_CLASSES.update(MEMORY_CLASSES)
ALL_CLASSES.update(SIMD_CLASSES)

# Form keys (the opcode-map codes of a form, v and z resolved) -> class.
CLASS_OF_FORM = {
    "EbGb": "OH_RM8_Reg8", "EwGw": "OH_RM16_Reg16", "EdGd": "OH_RM32_Reg32",
    "GbEb": "OH_Reg8_RM8", "GwEw": "OH_Reg16_RM16", "GdEd": "OH_Reg32_RM32",
    "GwEb": "OH_Reg16_RM8", "GdEb": "OH_Reg32_RM8", "GdEw": "OH_Reg32_RM16",
    "SwEw": "OH_Sreg_RM16", "EvSw": "OH_RM16_Sreg", "EwSw": "OH_RM16_Sreg", "EdSw": "OH_RM16_Sreg",
    "GwMa": "OH_Reg16_Mem", "GdMa": "OH_Reg32_Mem", "GwMp": "OH_Reg16_FarMem", "GdMp": "OH_Reg32_FarMem",
    "Mp_o16": "OH_FarMem16", "Mp_o32": "OH_FarMem32",
    "EbIb": "OH_RM8_Imm8", "EwIw": "OH_RM16_Imm16", "EdId": "OH_RM32_Imm32",
    "EwIb": "OH_RM16_Imm8", "EdIb": "OH_RM32_Imm8",
    "Eb": "OH_RM8", "Ew": "OH_RM16", "Ed": "OH_RM32",
    "Eb1": "OH_RM8_One", "Ew1": "OH_RM16_One", "Ed1": "OH_RM32_One",
    "EbCL": "OH_RM8_CL", "EwCL": "OH_RM16_CL", "EdCL": "OH_RM32_CL",
    "r8": "OH_OpReg8", "r16": "OH_OpReg16", "r32": "OH_OpReg32", "Reg8": "OH_OpReg8",
    "AL": "OH_OpReg8", "AH": "OH_OpReg8", "AX": "OH_OpReg16", "EAX": "OH_OpReg32",
    "SP": "OH_SP", "ESP": "OH_ESP",
    "r16AX": "OH_Reg16_Reg16", "r32EAX": "OH_Reg32_Reg32", "AXDX": "OH_Reg16_Reg16", "DXAX": "OH_Reg16_Reg16",
    "ALIb": "OH_OpReg8_Imm8", "AXIw": "OH_OpReg16_Imm16", "EAXId": "OH_OpReg32_Imm32",
    "r8Ib": "OH_OpReg8_Imm8", "r16Iw": "OH_OpReg16_Imm16", "r32Id": "OH_OpReg32_Imm32",
    "GwEwIw": "OH_Reg16_RM16", "GdEdId": "OH_Reg32_RM32", "GwEwIb": "OH_Reg16_RM16", "GdEdIb": "OH_Reg32_RM32",
    "EwGwIb": "OH_RM16_Reg16", "EdGdIb": "OH_RM32_Reg32", "EwGwCL": "OH_RM16_Reg16", "EdGdCL": "OH_RM32_Reg32",
    "GvEw": "OH_Reg32_RM16", "IwIb": "OH_Imm16",
    "Mq_o16": "OH_M16Int", "Mq_o32": "OH_M32Int",
    "ALDX": "OH_AL_DX", "EAXDX": "OH_EAX_DX", "DXAL": "OH_DX_AL", "DXEAX": "OH_DX_EAX",
    "AXIb": "OH_AX_Port8", "EAXIb": "OH_EAX_Port8",
    "IbAL": "OH_Port8_AL", "IbAX": "OH_Port8_AX", "IbEAX": "OH_Port8_EAX",
    "Ib": "OH_Imm8", "Iw": "OH_Imm16", "Id": "OH_Imm32",
    "Jb": "OH_Rel8", "Jw": "OH_Rel16", "Jd": "OH_Rel32",
    "Ap_o16": "OH_FarPtr16", "Ap_o32": "OH_FarPtr32",
    "ALOb": "OH_AL_Moffs", "AXOw": "OH_AX_Moffs", "EAXOd": "OH_EAX_Moffs",
    "ObAL": "OH_Moffs_AL", "OwAX": "OH_Moffs_AX", "OdEAX": "OH_Moffs_EAX",
    "ALXb": "OH_Lods8", "AXXw": "OH_Lods16", "EAXXd": "OH_Lods32",
    "YbXb": "OH_Movs8", "YwXw": "OH_Movs16", "YdXd": "OH_Movs32",
    "XbYb": "OH_Movs8", "XwYw": "OH_Movs16", "XdYd": "OH_Movs32",
    "DXXb": "OH_Outs8", "DXXw": "OH_Outs16", "DXXd": "OH_Outs32",
    "ALYb": "OH_Scas8", "AXYw": "OH_Scas16", "EAXYd": "OH_Scas32",
    "YbAL": "OH_Stos8", "YwAX": "OH_Stos16", "YdEAX": "OH_Stos32",
    "YbDX": "OH_Ins8", "YwDX": "OH_Ins16", "YdDX": "OH_Ins32",
    "ES": "OH_ES", "CS": "OH_CS", "SS": "OH_SS", "DS": "OH_DS", "FS": "OH_FS", "GS": "OH_GS",
    "CRnRd": "OH_CRn_Reg32", "RdCRn": "OH_Reg32_CRn", "DRnRd": "OH_DRn_Reg32", "RdDRn": "OH_Reg32_DRn",
    "": "OH_NoOH", "o32": "OH_Leave",
    # The system groups.
    "MwRw": "OH_RM16_Store16", "MwRd": "OH_RM32_Store16", "Ms_o16": "OH_M16Int", "Ms_o32": "OH_M32Int",
    "Mb": "OH_Mem8", "M": "OH_MemEnv", "MdSrc": "OH_LdmxcsrMd", "MdDst": "OH_StmxcsrMd",
    # The MMX and SSE forms.
    "PqQq": "OH_MMXRM64", "VdqWdq": "OH_XMMRM128", "VssWss": "OH_VssWss", "VsdWsd": "OH_VsdWsd",
    "WdqVdq": "OH_WdqVdq", "WssVss": "OH_WssVss", "WsdVsd": "OH_WqVq", "VqMq": "OH_VqMq", "MqVq": "OH_MqVq",
    "MdqVdq": "OH_MdqVdq", "MqPq": "OH_MqPq", "VpsQq": "OH_VxQq", "VdEd": "OH_VdEd", "PdEd": "OH_PdEd",
    "EdVd": "OH_EdVd", "EdPd": "OH_EdPd", "QqPq": "OH_QqPq", "PqWps": "OH_PqWps", "PqWpd": "OH_PqWpd",
    "GdWss": "OH_GdWss", "GdWsd": "OH_GdWsd", "Comiss": "OH_VssWssCompare", "Comisd": "OH_VsdWsdCompare",
    "GdUdq": "OH_GdUdq", "GdNq": "OH_GdNq", "VdqNq": "OH_VdqNq", "PqUq": "OH_PqUq", "VdqEwIb": "OH_VdqEwIb",
    "PqEwIb": "OH_PqEwIb", "GdUdqIb": "OH_GdUdqIb", "GdNqIb": "OH_GdNqIb", "VdqUdq": "OH_VdqUdq",
    "PqNq": "OH_PqNq", "NqIb": "OH_NqIb", "UdqIb": "OH_UdqIb",
    # The x87 escapes: stack registers read as ST(i) (ST(0) written) or ST(i) both, and the
    # memory operands by size.
    "STi": "OH_X87Register", "ST0STi": "OH_X87Register", "STiST0": "OH_X87DestRegister",
    "M32fp": "OH_M32Fp", "M64fp": "OH_M64Fp", "M80fp": "OH_M80Fp", "M16int": "OH_M16Int", "M32int": "OH_M32Int",
    "M64int": "OH_M64Int", "M80bcd": "OH_M80Bcd", "Mw": "OH_M16Int",
}

# Port input and output: the interpreter completes them as instructions without effect.
PORT_METHODS = ["interIn_ALIb", "interIn_AXIb", "interIn_EAXIb", "interIn_ALDX", "interIn_AXDX", "interIn_EAXDX",
                "interOut_IbAL", "interOut_IbAX", "interOut_IbEAX", "interOut_DXAL", "interOut_DXAX",
                "interOut_DXEAX"]

# The instructions only translated code carries out, by base name (without `inter`): MMX,
# SSE, SSE2 and the state save and restore. Each has an _unusual twin but EMMS and the fences.
STOPPED_MMX = extensions.MMX
STOPPED_SSE = extensions.SSE
STOPPED_SSE2 = extensions.SSE2
STOPPED_STATE = extensions.STATE
STOPPED_WITHOUT_TWIN = ["Emms", "Lfence", "Mfence", "Sfence"]
STOPPED_BASE_COUNT = 268
STOPPED_METHOD_COUNT = 532

# Methods written by hand in the interpreter. Every other method of the list gets a
# generated body that leaves the instruction to the translator: the stop-only methods for
# good (instructions only translated code carries out), the rest until they are written.
IMPLEMENTED_BY_HAND = set(PORT_METHODS)
# Interrupts, IRET, and the privileged and kernel-only instructions, which raise a signal.
IMPLEMENTED_BY_HAND |= {
    "interInt", "interInt3", "interInt1", "interInto", "interIret",
    "interHlt", "interCli", "interSti", "interClts", "interInvd", "interWbinvd",
    "interWrmsr", "interRdmsr", "interRdpmc", "interRsm", "interSysenter", "interSysexit",
} | {"%s%s" % (name, twin) for name in ("interIns_YbDX", "interIns_YwDX", "interIns_YdDX", "interOuts_DXXb",
                                       "interOuts_DXXw", "interOuts_DXXd")
     for twin in ("", "_unusual")}
IMPLEMENTED_BY_HAND |= {"interInvlpg", "interMov_RdCRn", "interMov_CRnRd", "interMov_RdDRn", "interMov_DRnRd"} | {
    "%s%s" % (name, twin) for name in ("interLldt", "interLtr", "interLmsw", "interLgdt_Ms_o16", "interLgdt_Ms_o32",
                                       "interLidt_Ms_o16", "interLidt_Ms_o32")
    for twin in ("", "_unusual")}
# Segment limits and the system registers the subject may read.
IMPLEMENTED_BY_HAND |= {"%s%s" % (name, twin) for name in (
    "interLsl_GwEw", "interLsl_GdEw", "interSldt_Ew", "interSldt_Ed", "interStr_Ew", "interStr_Ed",
    "interSmsw_Ew_o16", "interSmsw_Ew_o32", "interSgdt_Ms_o16", "interSgdt_Ms_o32", "interSidt_Ms_o16",
    "interSidt_Ms_o32") for twin in ("", "_unusual")}
STOP_ONLY_BASES = [METHOD_PREFIX + name for name in STOPPED_MMX + STOPPED_SSE + STOPPED_SSE2 + STOPPED_STATE]
SIMD_STOP_ONLY = set(STOP_ONLY_BASES) | {m + UNUSUAL_SUFFIX for m in STOP_ONLY_BASES
                                         if m[len(METHOD_PREFIX):] not in STOPPED_WITHOUT_TWIN}
# The x87 instructions only translated code carries out: FNCLEX, and the memory forms whose
# segment or repeat prefix selects a twin that stops (FST, FNSTCW and FNSTSW run theirs).
STOPPED_X87 = ["interFclex"] + [METHOD_PREFIX + name + UNUSUAL_SUFFIX for name in (
    "Fld_mem", "Fild", "Fbld", "Fstp", "Fist", "Fistp", "Fbstp", "Fldenv", "Fstenv", "Frstor", "Fsave",
    "Fadd", "Fmul", "Fcom", "Fcomp", "Fsub", "Fsubr", "Fdiv", "Fdivr")]
X87_STOP_ONLY = set(STOPPED_X87)
STOP_ONLY = SIMD_STOP_ONLY | X87_STOP_ONLY


def handler_name(slot):
    """interDecode_1byte_8B, interDecode_0F_A2, interDecode_grp80_0, interDecode_grpD9_FC,
    interDecode_grp0F71_66_2."""
    return HANDLER_PREFIX + slotmap.slot_name(slot)


def body_name(body):
    """interDecodeBody_0F_58_66, _F2, _F3, _noprefix: a chooser's body for one mandatory prefix."""
    return BODY_PREFIX + slotmap.slot_name(body["slot"]) + "_" + (body["prefix"] or "noprefix")


def prefix_handler(name):
    """interDecodePrefix_ES ... interDecodePrefix_Rep, by the frame's neutral prefix name."""
    return PREFIX_HANDLER_PREFIX + name


def dispatcher_name(name):
    """interDispatch_grp80, interDispatch_grp0F71_66, by the slot map's neutral name."""
    return DISPATCHER_PREFIX + name


def bind(row):
    """The binding of one row: a list of one or two variants (without 66, with 66 in the
    16-bit-code block), each a dict of method, unusual method, class, planted fields, form."""
    variants = []
    for size in catalogue.row_sizes(row):
        form = row_form(row, size)
        method = METHOD_PREFIX + row["mnemonic"] + ("_" + form if form and not row.get("bare") else "")
        method = catalogue.by_size(row.get("method", {}), size, method)
        class_form = catalogue.class_form(row, size)
        cls = CLASS_OF_FORM.get(class_form)
        variants.append({
            "size": size,
            "form": form,
            "method": method,
            "unusual": method + UNUSUAL_SUFFIX if row["variant"] else None,
            "class": cls,
            "classForm": class_form,
            "plant": planted_fields(cls, row, size),
        })
    return variants


# The port register of INS and OUTS, DX.
PORT_REGISTER = 2


def planted_fields(cls, row, size):
    """Fields of the class that the handler sets: (member, value). A register from the
    opcode comes from the row; a fixed register of the form (AL, AH, eAX) from the form."""
    if cls is None:
        return []
    family, bits, arg = ALL_CLASSES[cls]
    fixed = catalogue.describe(row["forms"], size)["fixedRegisters"]
    register = row.get("register", fixed[0][0] if fixed else 0)
    if family in (9, 11) and cls not in ("OH_SP", "OH_ESP"):
        return [("regNumber", register)]
    if family == 10:
        source, destination = row.get("registers", (0, register))
        return [("regNumber", source), ("destNumber", destination)]
    if family == 17:
        kind = STRING_KINDS[arg]
        if kind in ("Lods", "Movs"):
            return [("segment", prefixes.SEGMENT_NUMBER["DS"])]
        if kind == "Outs":
            return [("segment", prefixes.SEGMENT_NUMBER["DS"]), ("regNumber", PORT_REGISTER)]
        if kind == "Stos":
            return [("regNumber", 0)]
        if kind == "Ins":
            return [("regNumber", PORT_REGISTER)]
    if cls == "OH_RM16_Sreg":
        return [("wholeRegister", 1)]
    return []


def methods(rows):
    """(method, class) pairs in first-use order, plain and _unusual."""
    seen, pairs = set(), []
    for row in [h for r in rows for h in handlers_of(r)]:
        for v in bind(row):
            for m in (v["method"], v["unusual"]):
                if m and (m, v["class"]) not in seen:
                    seen.add((m, v["class"]))
                    pairs.append((m, v["class"]))
    return pairs


def check(rows, expect):
    for name, (family, bits, arg) in CLASSES.items():
        expect(name.startswith("OH_") and 1 <= family <= 20, "operand class named and in a family", None, name)
    expect(len(CLASSES) == GENERAL_CLASS_COUNT, "96 general operand classes", None, "%d classes" % len(CLASSES))
    expect({f for f, _, _ in CLASSES.values()} == set(GENERAL_FAMILIES), "20 class families", None, "")
    for name, (family, bits, arg) in MEMORY_CLASSES.items():
        expect(name.startswith("OH_") and family not in GENERAL_FAMILIES,
               "memory operand classes counted apart from the general ones", None, name)
    expect(len(SIMD_CLASSES) == SIMD_CLASS_COUNT, "37 MMX and SSE operand classes", None, str(len(SIMD_CLASSES)))
    for form, cls in CLASS_OF_FORM.items():
        expect(cls in ALL_CLASSES, "every mapped class exists", None, "%s -> %s" % (form, cls))
    referenced = {m for m, _ in methods(rows)}
    for method in sorted(IMPLEMENTED_BY_HAND | STOP_ONLY):
        expect(method in referenced, "every listed method is referenced by a row", None, method)
    for method in sorted(IMPLEMENTED_BY_HAND & STOP_ONLY):
        expect(False, "a stop-only method is not written by hand", None, method)
    for row in [h for r in rows for h in handlers_of(r)]:
        variants = bind(row)
        for v in variants:
            expect(v["class"] is not None, "every referenced class exists", row["slot"],
                   "form %s has no class" % v["classForm"])
            expect(v["method"].startswith(METHOD_PREFIX), "method naming", row["slot"], v["method"])
        if row["lock"]:
            expect(row["variant"], "LOCK reaches an _unusual method", row["slot"], row["mnemonic"])
    check_stopped(rows, referenced, expect)
    handlerfamilies.check(methods(rows), IMPLEMENTED_BY_HAND, STOP_ONLY, expect)


# The chooser rows by their set of bodies: 66, F2, F3 and no prefix; 66 and no prefix; 66, F3
# and no prefix; F3 and no prefix; 66, F2 and F3.
CHOOSER_SHAPES = {("66", "F2", "F3", None): 15, ("66", None): 78, ("66", "F3", None): 4, ("F3", None): 2,
                  ("66", "F2", "F3"): 2}
CHOOSER_BODY_COUNT = 238
DIRECT_STOPPED_ROWS = 4


def check_stopped(rows, referenced, expect):
    """The instructions left to the translator and the rows that reach them."""
    expect(len(set(STOP_ONLY_BASES)) == len(STOP_ONLY_BASES) == STOPPED_BASE_COUNT,
           "268 stop-only base names", None, "%d names" % len(set(STOP_ONLY_BASES)))
    stopped = sorted(m for m in referenced if m in SIMD_STOP_ONLY)
    expect(len(stopped) == STOPPED_METHOD_COUNT, "532 stop-only methods with their twins", None,
           "%d methods" % len(stopped))
    for name in STOPPED_WITHOUT_TWIN:
        expect(METHOD_PREFIX + name + UNUSUAL_SUFFIX not in referenced, "EMMS and the fences have no twin", None, name)
    choosers = [r for r in rows if "bodies" in r]
    shapes = {}
    for r in choosers:
        shape = tuple(b["prefix"] for b in r["bodies"])
        shapes[shape] = shapes.get(shape, 0) + 1
    expect(shapes == CHOOSER_SHAPES, "101 choosers by shape", None, str(shapes))
    bodies = sum(len(r["bodies"]) for r in choosers)
    expect(bodies == CHOOSER_BODY_COUNT, "238 chooser bodies", None, "%d bodies" % bodies)
    direct = [r for r in rows if 256 <= r["slot"] < 512 and "bodies" not in r
              and all(v["method"] in STOP_ONLY for v in bind(r))]
    expect(len(direct) == DIRECT_STOPPED_ROWS, "4 direct rows of stopped instructions", None,
           " ".join(slotmap.slot_label(r["slot"]) for r in direct))
    for r in choosers:
        for b in r["bodies"]:
            expect(not b["lock"] and all(v["method"] in STOP_ONLY for v in bind(b)),
                   "a chooser's bodies stop and refuse LOCK", b["slot"], b["mnemonic"])
    x87 = [r for r in rows if slotmap.section_of(r["slot"]) == "x87"]
    for r in x87:
        expect(not r["lock"], "no x87 row accepts LOCK", r["slot"], r["mnemonic"])
        expect(len(catalogue.row_sizes(r)) == 1, "no x87 row depends on the operand size", r["slot"], r["forms"])


def cpp_row_comment(row):
    return ("%s %s %s" % (slotmap.slot_label(row["slot"]), row["mnemonic"], row["forms"])).rstrip()


def fallback_section(macro, general, parameters, entries):
    """Entries of a macro that an includer may define apart; left undefined, it becomes the
    general macro for the section and is undefined again after it."""
    out = ["",
           "#ifndef %s" % macro,
           "#define %s(%s) %s(%s)" % (macro, parameters, general, parameters),
           "#define %s_AS_GENERAL" % macro,
           "#endif"]
    out += ["%s(%s)" % (macro, entry) for entry in entries]
    out += ["#ifdef %s_AS_GENERAL" % macro,
            "#undef %s" % macro,
            "#undef %s_AS_GENERAL" % macro,
            "#endif"]
    return out


def emit_classes_header():
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// The interpreter's general operand classes: X86_OPERAND_CLASS(name, family, bits, argument),",
           "// families and arguments as tools/x86desc/interpreter.py describes them; then the",
           "// memory-operand classes as X86_MEMORY_OPERAND_CLASS and the MMX and SSE classes as",
           "// X86_SIMD_OPERAND_CLASS, which an includer that does not tell them apart leaves",
           "// undefined: they are then X86_OPERAND_CLASS entries too.",
           ""]
    for name, (family, bits, arg) in CLASSES.items():
        out.append("X86_OPERAND_CLASS(%s, %d, %d, %d)" % (name, family, bits, arg))
    for macro, classes in (("X86_MEMORY_OPERAND_CLASS", MEMORY_CLASSES), ("X86_SIMD_OPERAND_CLASS", SIMD_CLASSES)):
        out += fallback_section(macro, "X86_OPERAND_CLASS", "name, family, bits, argument",
                                ["%s, %d, %d, %d" % (name, family, bits, arg)
                                 for name, (family, bits, arg) in classes.items()])
    return "\n".join(out) + "\n"


def emit_methods_header(rows):
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// The interpreter delegate's methods the decoder calls: X86_INTERPRETER_METHOD(method, class).",
           "// A method serving several operand classes appears once per class.",
           ""]
    for method, cls in methods(rows):
        out.append("X86_INTERPRETER_METHOD(%s, %s)" % (method, cls))
    return "\n".join(out) + "\n"


def stopping_methods(rows):
    """(method, class) pairs that get a generated stop body: neither written by hand nor
    bound to a handler family."""
    pairs = methods(rows)
    bound, _ = handlerfamilies.bindings(pairs)
    return [(m, c) for m, c in pairs if m not in IMPLEMENTED_BY_HAND and (m, c) not in bound]


def emit_stop_bodies(rows):
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// Delegate methods that leave their instruction to the translator: they change nothing.",
           '#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"',
           ""]
    for method, cls in stopping_methods(rows):
        out.append("void X86VoskInterpreterDelegate::%s(%s*) { stopBeforeInstruction(); }" % (method, cls))
    return "\n".join(out) + "\n"


def emit_stopping_list(rows):
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// Every delegate method whose body only stops: X86_STOPPING_METHOD(method), once each. The",
           "// stop-only methods are among them, and so is every method not carried out yet.",
           ""]
    seen = set()
    for method, _ in stopping_methods(rows):
        if method not in seen:
            seen.add(method)
            out.append("X86_STOPPING_METHOD(%s)" % method)
    return "\n".join(out) + "\n"


def emit_family_sources(rows):
    return handlerfamilies.emit_sources(methods(rows))


def emit_stop_only_list(rows):
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// The delegate methods of the instructions only translated code carries out:",
           "// X86_STOP_ONLY_METHOD(method, class). Each stops in front of its instruction and changes",
           "// nothing else. The x87 ones come last as X87_STOP_ONLY_METHOD, which an includer that",
           "// does not tell them apart leaves undefined: they are then X86_STOP_ONLY_METHOD entries too.",
           ""]
    for method, cls in methods(rows):
        if method in SIMD_STOP_ONLY:
            out.append("X86_STOP_ONLY_METHOD(%s, %s)" % (method, cls))
    # The x87 ones, which an includer may count apart.
    out += fallback_section("X87_STOP_ONLY_METHOD", "X86_STOP_ONLY_METHOD", "method, operandClass",
                            ["%s, %s" % (method, cls) for method, cls in methods(rows) if method in X87_STOP_ONLY])
    return "\n".join(out) + "\n"


def _emit_call(w, indent, v, row, form):
    cls = v["class"]
    # Only an instruction that may run past the length limit is measured; a stopped one
    # reads nothing past its opcode.
    group_row = row["slot"] >= 512
    most = max(catalogue.max_trailing_bytes(form, bits, group_row) for bits in (16, 32))
    if most > 0 and v["method"] not in STOP_ONLY:
        w("%sif (Frame::length(record) > %d && !Frame::fits(record, %s, %d, %s))" % (
            indent, frame.MAX_INSTRUCTION_LENGTH - most, "true" if form["modRM"] else "false",
            form["immediateBytes"], "true" if form["moffs"] else "false"))
        w("%s  return Frame::refuse(delegate, record);" % indent)
    w("%stypename Delegate::%s operands(record, delegate->state, delegate->tag);" % (indent, cls))
    for member, value in v["plant"]:
        w("%soperands.%s = %d;" % (indent, member, value))
    if v["unusual"]:
        w("%sif ((record->prefixes & x86prefix::UNUSUAL_MASK) != 0)" % indent)
        w("%s  delegate->%s(&operands);" % (indent, v["unusual"]))
        w("%selse" % indent)
        w("%s  delegate->%s(&operands);" % (indent, v["method"]))
    else:
        w("%sdelegate->%s(&operands);" % (indent, v["method"]))


def _same_call(a, b, form_a, form_b):
    """Both operand sizes build the same class, plant the same fields and call the same
    methods, and the length check reads the same: one call serves both."""
    keys = ("method", "unusual", "class", "plant")
    facts = ("modRM", "immediateBytes", "moffs")
    return all(a[k] == b[k] for k in keys) and all(form_a[k] == form_b[k] for k in facts)


def entry_name(kind, slot, entry):
    """The instance's function for a slot that is neither a placeholder nor empty."""
    if kind == "Row":
        return handler_name(slot)
    if kind == "Prefix":
        return prefix_handler(entry)
    if kind == "Escape":
        return ESCAPE_HANDLER
    if kind == "Invalid":
        return INVALID_HANDLER
    return dispatcher_name(entry)


def emit_instance(block, rows, cat, row_forms):
    """The interpreter's decoder instance: a template over the delegate type, the code size
    (16 for block A, 32 for block B) and the decode record type."""
    out = []
    w = out.append
    w("// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.")
    w("//")
    w("// The interpreter's decoder instance. Block A is X86InterpreterDecoder<Delegate, 16, Record>,")
    w("// block B X86InterpreterDecoder<Delegate, 32, Record>. The delegate provides `state`, `tag`,")
    w("// stopBeforeInstruction(), the operand classes as Delegate::OH_... and the methods of")
    w("// X86InterpreterMethods.h; a delegate with placeholderReached(slot) hears of every slot whose")
    w("// row is not entered yet.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("#include <type_traits>")
    w("#include <utility>")
    w("")
    w('#include "x86Decoder/X86DecoderFrame.h"')
    w("")
    w("template <typename Delegate, typename = void>")
    w("struct X86PlaceholderReport {")
    w("  static void report(Delegate*, std::uint32_t) {}")
    w("};")
    w("template <typename Delegate>")
    w("struct X86PlaceholderReport<Delegate, std::void_t<decltype(std::declval<Delegate&>().placeholderReached(0u))>> {")
    w("  static void report(Delegate* delegate, std::uint32_t slot) { delegate->placeholderReached(slot); }")
    w("};")
    w("")
    w("template <typename DelegateType, unsigned CodeSize, typename RecordType>")
    w("struct X86InterpreterDecoder {")
    w('  static_assert(CodeSize == 16 || CodeSize == 32, "code size 16 or 32");')
    w("  typedef DelegateType Delegate;")
    w("  typedef RecordType Record;")
    w("  typedef X86DecoderFrame<X86InterpreterDecoder> Frame;")
    w("  typedef X86OpcodeDispatchTable<Delegate, Record> Table;")
    w("")
    w("  static const Table block;")
    w("  // The address size of the instance (1 32-bit, 2 16-bit) and the one a 67 prefix selects.")
    w("  static constexpr std::uint32_t defaultAddressSize = CodeSize == 16 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32;")
    w("  static constexpr std::uint32_t otherAddressSize = CodeSize == 16 ? X86_ADDRESS_SIZE_32 : X86_ADDRESS_SIZE_16;")
    w("")
    w("  static void reject(Delegate* delegate, Record*) { delegate->%s(); }" % REJECT)
    w("")
    w("  // The 32-bit form of a v or z operand: 66 in block A, no 66 in block B.")
    w("  static bool wide(const Record* record) {")
    w("    return (CodeSize == 32) != ((record->prefixes & x86prefix::OPERAND_SIZE) != 0);")
    w("  }")
    w("")
    w("  // A slot whose row is not entered yet: stops without the invalid flag.")
    w("  template <std::uint32_t Slot>")
    w("  static std::uint32_t placeholder(Delegate* delegate, Record* record) {")
    w("    X86PlaceholderReport<Delegate>::report(delegate, Slot);")
    w("    delegate->%s();" % REJECT)
    w("    return Frame::length(record);")
    w("  }")
    w("")
    w("  // Prefixes, escape and invalid encodings.")
    for byte, name in sorted(slotmap.PREFIXES.items()):
        w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::%s(d, r); }" % (
            prefix_handler(name), frame.frame_function(byte)))
    w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::escape0F(d, r); }" % ESCAPE_HANDLER)
    w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::invalid(d, r); }" % INVALID_HANDLER)
    w("")
    w("  // Group dispatchers.")
    kinds = {slotmap.PLAIN: "dispatchPlain", slotmap.MOD_SPLIT: "dispatchModSplit", slotmap.BY_66: "dispatchBy66",
             slotmap.FIXED_HALF: "dispatchPlain"}
    for name, slot, group, selection, first in slotmap.dispatchers():
        w("  static std::uint32_t %s(Delegate* d, Record* r) { return Frame::template %s<%d>(d, r); }" % (
            dispatcher_name(name), kinds[selection], first))
    w("")
    w("  // Per-opcode handlers of the rows entered.")
    for row in sorted(rows, key=lambda r: r["slot"]):
        if "bodies" in row:
            _emit_chooser(w, row, cat, row_forms)
        else:
            _emit_handler(w, row, handler_name(row["slot"]), [cat.entries[i] for i in row_forms[row["slot"]]])
    w("};")
    w("")
    w("template <typename DelegateType, unsigned CodeSize, typename RecordType>")
    w("const typename X86InterpreterDecoder<DelegateType, CodeSize, RecordType>::Table")
    w("    X86InterpreterDecoder<DelegateType, CodeSize, RecordType>::block = {{")
    for slot in range(slotmap.BLOCK_SIZE):
        kind = block.kinds[slot]
        entry = block.entries[slot]
        if kind == "Placeholder":
            text = "&X86InterpreterDecoder::template placeholder<%d>" % slot
        else:
            text = "&X86InterpreterDecoder::" + entry_name(kind, slot, entry)
        w("        %s,  // %d %s" % (text, slot, slotmap.slot_label(slot)))
    w("}};")
    return "\n".join(out) + "\n"


def _emit_chooser(w, row, cat, row_forms):
    """The bodies of a mandatory-prefix row, then its chooser: the first of 66, F2 and F3
    present that the row has a body for is recorded as the mandatory prefix."""
    by_prefix = {b["prefix"]: b for b in row["bodies"]}
    for body in row["bodies"]:
        form = cat.entries[cat.index[(body["forms"], 16, False)]]
        w("  // %s with %s" % (cpp_row_comment(body), body["prefix"] or "no prefix"))
        _emit_handler(w, body, body_name(body), [form])
    frame.emit_chooser(w, slotmap.slot_label(row["slot"]), handler_name(row["slot"]), by_prefix, body_name)


def _emit_handler(w, row, name, forms):
    variants = bind(row)
    w("  // %s" % cpp_row_comment(row))
    w("  static std::uint32_t %s(Delegate* delegate, Record* record) {" % name)
    if not row["lock"]:
        w("    if ((record->prefixes & x86prefix::LOCK) != 0) return Frame::refuse(delegate, record);")
    if len(variants) == 2 and _same_call(variants[0], variants[1], forms[0], forms[1]):
        variants = variants[:1]
    if len(variants) == 2:
        w("    if (wide(record)) {")
        _emit_call(w, "      ", variants[1], row, forms[1])
        w("    } else {")
        _emit_call(w, "      ", variants[0], row, forms[0])
        w("    }")
    else:
        _emit_call(w, "    ", variants[0], row, forms[0])
    w("    return Frame::length(record);")
    w("  }")


RECORD_TYPE = "X86NInstruction<InstructionFetchBuffer>"
DELEGATE_TYPE = "X86VoskInterpreterDelegate"


def emit_blocks_header():
    instance = "X86InterpreterDecoder<%s, %%d, %s>" % (DELEGATE_TYPE, RECORD_TYPE)
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           "// The interpreter's two decoder instances over its delegate and decode records: block A",
           "// serves 16-bit code segments, block B 32-bit ones. The block loop calls",
           "// X86InterpreterInstanceA::block.entries[first byte](delegate, record).",
           "#pragma once",
           "",
           '#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"',
           '#include "interpreter/Sx86/InstructionFetchBuffer.h"',
           '#include "x86Decoder/X86InterpreterDecoder.h"',
           '#include "x86Decoder/X86NInstruction.h"',
           "",
           "typedef %s X86InterpreterInstanceA;" % (instance % 16),
           "typedef %s X86InterpreterInstanceB;" % (instance % 32),
           "extern template struct %s;" % (instance % 16),
           "extern template struct %s;" % (instance % 32),
           ""]
    return "\n".join(out)


def emit_blocks_source():
    instance = "X86InterpreterDecoder<%s, %%d, %s>" % (DELEGATE_TYPE, RECORD_TYPE)
    out = ["// Generated by tools/x86desc/generate.py from the x86 instruction description. Do not edit.",
           '#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"',
           "",
           "template struct %s;" % (instance % 16),
           "template struct %s;" % (instance % 32),
           ""]
    return "\n".join(out)
