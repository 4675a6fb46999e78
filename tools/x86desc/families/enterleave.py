"""ENTER and LEAVE."""

HEADER = "interpreter/Sx86-autogen/ProcedureFrameHandlers.h"


def body(method, operand_class):
    if method == "interEnter":
        return "procedureframe::frame<procedureframe::ENTER>(this, operands);"
    if method in ("interLeave_o16", "interLeave_o32"):
        return "procedureframe::frame<procedureframe::LEAVE, %s>(this, operands);" % method[-2:]
    return None
