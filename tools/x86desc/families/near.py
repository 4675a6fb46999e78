"""Near control transfers: Jcc, JMP, CALL, RET, LOOP, LOOPE, LOOPNE and JCXZ."""

import re

HEADER = "interpreter/Sx86-autogen/NearTransferHandlers.h"

# The conditions by the low four bits of the opcode, as the handler names spell them.
CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]

_JCC = re.compile(r"^interJ(%s)_J[bwd](_unusual)?$" % "|".join(CONDITIONS))
_LOOPS = {"interLoop": "LOOP_ANY", "interLoope": "LOOP_WHILE_EQUAL", "interLoopne": "LOOP_WHILE_NOT_EQUAL"}


def body(method, operand_class):
    m = _JCC.match(method)
    if m:
        return "neartransfer::relative<neartransfer::CONDITIONAL, %d>(this, operands);" % CONDITIONS.index(m.group(1))
    if re.match(r"^interJmp_J[bwd]$", method):
        return "neartransfer::relative<neartransfer::JUMP>(this, operands);"
    if re.match(r"^interCall_J[wd]$", method):
        return "neartransfer::relative<neartransfer::CALL>(this, operands);"
    m = re.match(r"^inter(Jmp|Call)_E([wd])(_unusual)?$", method)
    if m:
        return "neartransfer::indirect<neartransfer::%s, %d, %s>(this, operands);" % (
            "JUMP" if m.group(1) == "Jmp" else "CALL", 16 if m.group(2) == "w" else 32,
            "true" if m.group(3) else "false")
    if method in ("interRet", "interRet_unusual"):
        return "neartransfer::nearReturn<false>(this, operands);"
    if method == "interRet_Iw":
        return "neartransfer::nearReturn<true>(this, operands);"
    if method in _LOOPS:
        return ("neartransfer::relative<neartransfer::LOOP, controltransfer::ALWAYS, neartransfer::%s>"
                "(this, operands);" % _LOOPS[method])
    if method in ("interJcxz", "interJcxz_unusual"):
        return "neartransfer::relative<neartransfer::JUMP_IF_CX>(this, operands);"
    return None
