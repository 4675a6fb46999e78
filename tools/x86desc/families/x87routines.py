"""The x87 instructions that one routine of the interpreter carries out on the register
stack (FABS ... FPREM1), and FWAIT, bound to the templates of X87RoutineHandlers.h."""

HEADER = "interpreter/Sx86-autogen/X87RoutineHandlers.h"

ROUTINES = {
    "interFabs": "doFabs", "interFchs": "doFchs", "interFxam": "doFxam", "interFxtract": "doFxtract",
    "interFsin": "doFsin", "interFcos": "doFcos", "interFsincos": "doFsincos", "interFptan": "doFptan",
    "interFsqrt": "doFsqrt", "interF2xm1": "doF2xm1", "interFpatan": "doFpatan", "interFyl2x": "doFyl2x",
    "interFyl2xp1": "doFyl2xp1", "interFscale": "doFscale", "interFprem": "doFprem", "interFprem1": "doFprem1",
}


def body(method, operand_class):
    if method == "interFwait":
        return "x87routines::wait(operands);"
    if method not in ROUTINES:
        return None
    return "x87routines::run<&X86InterpreterCommon::%s>(this, operands);" % ROUTINES[method]
