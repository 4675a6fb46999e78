"""The x87 control instructions: FLDCW, FNSTCW, FNSTSW, FLDENV, FNSTENV, FNSAVE, FRSTOR, FFREE,
FFREEP, FRNDINT, FNINIT, FDECSTP, FINCSTP and FNOP, with the twins of FNSTCW, FNSTSW and FNOP
that run under a segment or repeat prefix."""

HEADER = "interpreter/Sx86-autogen/X87ControlHandlers.h"

OPERATIONS = {
    "interFldcw": "LOAD_CONTROL_WORD", "interFstcw": "STORE_CONTROL_WORD", "interFstsw": "STORE_STATUS_WORD",
    "interFldenv": "LOAD_ENVIRONMENT", "interFstenv": "STORE_ENVIRONMENT", "interFsave": "SAVE_STATE",
    "interFrstor": "RESTORE_STATE", "interFfree": "FREE_REGISTER", "interFfreep": "FREE_REGISTER_POP",
    "interFrndint": "ROUND_TO_INTEGER", "interFinit": "INITIALISE", "interFdecstp": "DECREMENT_TOP",
    "interFincstp": "INCREMENT_TOP", "interFnop": "NO_OPERATION",
}
UNUSUAL = "_unusual"
# The twins that run; the others stop, leaving the prefixed instruction to the translator.
RUNNING_TWINS = {"interFstcw", "interFstsw", "interFnop"}


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL)
    base = method[:-len(UNUSUAL)] if unusual else method
    operation = OPERATIONS.get(base)
    if operation is None or (unusual and base not in RUNNING_TWINS):
        return None
    return "x87control::control<x87control::%s>(this, operands%s);" % (operation, ", true" if unusual else "")
