"""The x87 compares into C0-C3 (FCOM, FUCOM, FICOM and their popping forms, FCOMPP, FUCOMPP,
FTST) and into EFLAGS (FCOMI, FUCOMI and their popping forms)."""

HEADER = "interpreter/Sx86-autogen/X87CompareHandlers.h"

# Method -> (form, pops). The unordered compares run the ordered bodies; only FUCOMPP
# leaves out the register-empty rule.
COMPARES = {
    "interFcom": ("AGAINST_OPERAND", 0), "interFucom": ("AGAINST_OPERAND", 0),
    "interFcomp": ("AGAINST_OPERAND", 1), "interFucomp": ("AGAINST_OPERAND", 1),
    "interFcompp": ("AGAINST_ST1", 2), "interFucompp": ("AGAINST_ST1_UNORDERED", 2),
    "interFtst": ("AGAINST_ZERO", 0),
}
# Method -> pops.
FLAG_COMPARES = {"interFcomi": False, "interFucomi": False, "interFcomip": True, "interFucomip": True}


def body(method, operand_class):
    if method in COMPARES:
        form, pops = COMPARES[method]
        return "x87compare::compare<x87compare::%s, %d>(this, operands);" % (form, pops)
    if method in FLAG_COMPARES:
        return "x87compare::compareToFlags<%s>(this, operands);" % ("true" if FLAG_COMPARES[method] else "false")
    return None
