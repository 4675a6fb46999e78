"""The x87 compares into the condition codes and into EFLAGS, and the conditional moves."""

HEADER = "irConstructor/Sx86/X87CompareBuilders.h"

# builder: (compared with, pops)
_COMPARES = {
    "irFcom": ("OPERAND", 0),
    "irFucom": ("OPERAND", 0),
    "irFcomp": ("OPERAND", 1),
    "irFucomp": ("OPERAND", 1),
    "irFcompp": ("SECOND", 2),
    "irFucompp": ("SECOND", 2),
    "irFtst": ("ZERO", 0),
}
# builder: pops
_FLAG_COMPARES = {"irFcomi": False, "irFucomi": False, "irFcomip": True, "irFucomip": True}
# builder: (condition, negated)
_MOVES = {
    "irFcmovb": ("BELOW", False),
    "irFcmove": ("EQUAL", False),
    "irFcmovbe": ("BELOW_OR_EQUAL", False),
    "irFcmovu": ("UNORDERED", False),
    "irFcmovnb": ("BELOW", True),
    "irFcmovne": ("EQUAL", True),
    "irFcmovnbe": ("BELOW_OR_EQUAL", True),
    "irFcmovnu": ("UNORDERED", True),
}


def body(method, operand_class):
    if method in _COMPARES:
        return "irx87::compare(this, handler, irx87::%s, %d);" % _COMPARES[method]
    if method in _FLAG_COMPARES:
        return "irx87::compareToFlags(this, handler, %s);" % ("true" if _FLAG_COMPARES[method] else "false")
    if method in _MOVES:
        condition, negated = _MOVES[method]
        return "irx87::conditionalMove(this, handler, irx87::%s, %s);" % (condition, "true" if negated else "false")
    return None
