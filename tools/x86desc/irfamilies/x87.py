"""The x87 instructions carried out by substitute routines on the top of the stack: F2XM1,
FSIN, FCOS, FSQRT, FRNDINT, FSCALE, FXAM, FPATAN, FYL2X, FYL2XP1, FPREM, FPREM1, FXTRACT, and
FPTAN and FSINCOS, whose push happens at run time."""

HEADER = "irConstructor/Sx86/X87SubstituteBuilders.h"

# builder: (set-up parameter, stack registers read, pushes)
_ON_STACK = {
    "irF2xm1": (0, 1, False),
    "irFcos": (6, 1, False),
    "irFsin": (15, 1, False),
    "irFsqrt": (17, 1, False),
    "irFrndint": (13, 1, False),
    "irFscale": (14, 2, False),
    "irFprem": (10, 2, False),
    "irFprem1": (11, 2, False),
    "irFpatan": (137, 2, False),
    "irFyl2x": (149, 2, False),
    "irFyl2xp1": (150, 2, False),
    "irFxtract": (20, 1, True),
}

# builder: set-up parameter of the functions that push only where the operand is in range
_PUSHING = {"irFptan": 12, "irFsincos": 16}


def body(method, operand_class):
    if method in _PUSHING:
        return "irx87::plantPushingFunction(this, handler, %d);" % _PUSHING[method]
    if method == "irFxam":
        return "irx87::examine(this, handler);"
    if method not in _ON_STACK:
        return None
    parameter, reads, pushes = _ON_STACK[method]
    return "irx87::plantOnStack(this, handler, %d, %d, %s);" % (parameter, reads, "true" if pushes else "false")
