"""The shifts and rotates by 1, CL or an immediate byte, and the double shifts SHLD and
SHRD."""

import re

HEADER = "irConstructor/Sx86-autogen/ShiftRotateBuilders.h"

_SHIFT = re.compile(r"^ir(Rol|Ror|Rcl|Rcr|Shl|Shr|Sar)_E([bwd])(1|CL|Ib)$")
_DOUBLE = re.compile(r"^ir(Shld|Shrd)_E([wd])G[wd](CL|Ib)$")
_BITS = {"b": 8, "w": 16, "d": 32}


def body(method, operand_class):
    m = _SHIFT.match(method)
    if m:
        return "irshift::shiftOrRotate<lazykind::%s, %d, %s>(this, handler);" % (
            m.group(1).upper(), _BITS[m.group(2)], "true" if m.group(3) == "1" else "false")
    m = _DOUBLE.match(method)
    if m:
        return "irshift::shiftDouble<lazykind::%s, %d, %s>(this, handler);" % (
            m.group(1).upper(), _BITS[m.group(2)], "true" if m.group(3) == "CL" else "false")
    return None
