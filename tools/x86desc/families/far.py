"""Far CALL, far JMP and far RET."""

import re

HEADER = "interpreter/Sx86-autogen/FarTransferHandlers.h"


def body(method, operand_class):
    m = re.match(r"^inter(Callf|Jmpf)_(Ap|Mp)_o(16|32)(_unusual)?$", method)
    if m:
        kind = "fartransfer::FAR_CALL" if m.group(1) == "Callf" else "fartransfer::FAR_JUMP"
        if m.group(2) == "Ap":
            return "fartransfer::direct<%s, %s>(this, operands);" % (kind, m.group(3))
        return "fartransfer::throughMemory<%s, %s, %s>(this, operands);" % (
            kind, m.group(3), "true" if m.group(4) else "false")
    if method == "interRetf":
        return "fartransfer::farReturn<false>(this, operands);"
    if method == "interRetf_Iw":
        return "fartransfer::farReturn<true>(this, operands);"
    return None
