"""CMOVcc Gv,Ev."""

import re

HEADER = "interpreter/Sx86-autogen/ConditionalMoveHandlers.h"

CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]
_CMOV = re.compile(r"^interCmov(%s)_G[wd]E[wd](_unusual)?$" % "|".join(CONDITIONS))


def body(method, operand_class):
    m = _CMOV.match(method)
    if not m:
        return None
    return "conditionalmove::move<%d, %s>(this, operands);" % (
        CONDITIONS.index(m.group(1)), "true" if m.group(2) else "false")
