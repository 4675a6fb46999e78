"""The shift and rotate family: the group shifts by 1, CL and an immediate byte, and SHLD and
SHRD, bound to the one template of ShiftHandlers.h over (operation, size, twin, count
source, operand class)."""

import re

HEADER = "interpreter/Sx86-autogen/ShiftHandlers.h"

OPERATIONS = {"Rol": "SHIFT_ROL", "Ror": "SHIFT_ROR", "Rcl": "SHIFT_RCL", "Rcr": "SHIFT_RCR", "Shl": "SHIFT_SHL",
              "Shr": "SHIFT_SHR", "Sar": "SHIFT_SAR", "Shld": "SHIFT_SHLD", "Shrd": "SHIFT_SHRD"}
SIZES = {"b": 8, "w": 16, "d": 32}
GROUP = re.compile(r"^inter(Rol|Ror|Rcl|Rcr|Shl|Shr|Sar)_E([bwd])(1|CL|Ib)(_unusual)?$")
DOUBLE = re.compile(r"^inter(Shld|Shrd)_E([wd])G[wd](CL|Ib)(_unusual)?$")


def body(method, operand_class):
    match = GROUP.match(method) or DOUBLE.match(method)
    if not match:
        return None
    operation, size, count, unusual = match.groups()
    source = "COUNT_OF_CLASS"
    if operation in ("Shld", "Shrd"):
        source = "COUNT_CL" if count == "CL" else "COUNT_IMMEDIATE"
    return "integerhandlers::shiftInstruction<integerhandlers::%s, %d, %s, integerhandlers::%s>(this, operands);" % (
        OPERATIONS[operation], SIZES[size], "true" if unusual else "false", source)
