"""The flag instructions, the decimal and ASCII adjustments, CBW to CDQ, XLAT, the NOP and
PREFETCH forms and UD2, plain and _unusual."""

HEADER = "interpreter/Sx86-autogen/FlagAndAdjustHandlers.h"

OPERATIONS = {
    "interClc": "MISC_CLC", "interStc": "MISC_STC", "interCmc": "MISC_CMC", "interCld": "MISC_CLD",
    "interStd": "MISC_STD", "interSahf": "MISC_SAHF", "interLahf": "MISC_LAHF", "interSalc": "MISC_SALC",
    "interDaa": "MISC_DAA", "interDas": "MISC_DAS", "interAaa": "MISC_AAA", "interAas": "MISC_AAS",
    "interAam": "MISC_AAM", "interAad": "MISC_AAD", "interCbw": "MISC_CBW", "interCwde": "MISC_CWDE",
    "interCwd": "MISC_CWD", "interCdq": "MISC_CDQ", "interXlat": "MISC_XLAT", "interNop": "MISC_NOP",
    "interNop_Ew": "MISC_NOP_E", "interNop_Ed": "MISC_NOP_E", "interPrefetchnta": "MISC_PREFETCH",
    "interPrefetcht0": "MISC_PREFETCH", "interPrefetcht1": "MISC_PREFETCH", "interPrefetcht2": "MISC_PREFETCH",
    "interUd2": "MISC_UD2",
}
UNUSUAL = "_unusual"


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL)
    base = method[:-len(UNUSUAL)] if unusual else method
    if base not in OPERATIONS:
        return None
    return "integerhandlers::miscellaneous<integerhandlers::%s, %s>(this, operands);" % (
        OPERATIONS[base], "true" if unusual else "false")
