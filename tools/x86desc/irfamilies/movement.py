"""MOV between general registers and the ModRM operand, MOVZX, MOVSX, LEA, XLAT, NOP Ev and
the moves to and from segment registers."""

import re

HEADER = "irConstructor/Sx86-autogen/MovementBuilders.h"

_EXTEND = re.compile(r"^irMov(zx|sx)_G(w|d|v)E(b|w)$")
_FIXED = {
    "irMov_GdEd": "irmovement::move<true>(this, handler);",
    "irMov_GwEw": "irmovement::move<false>(this, handler);",
    "irMov_EdGd": "irmovement::move<false>(this, handler);",
    "irMov_EwGw": "irmovement::move<false>(this, handler);",
    "irLea_GdM": "irmovement::loadEffectiveAddress(this, handler);",
    "irLea_GwM": "irmovement::loadEffectiveAddress(this, handler);",
    "irXlat": "irmovement::translate(this, handler);",
    "irNop_Ed": "irmovement::hint(this, handler);",
    "irNop_Ew": "irmovement::hint(this, handler);",
    "irMov_SwEw": "irmovement::toSegment(this, handler);",
    "irMov_EvSw": "irmovement::fromSegment<0>(this, handler);",
}


def body(method, operand_class):
    m = _EXTEND.match(method)
    if m:
        # Gv: the destination's width follows the operand size (0).
        destination = {"w": 16, "d": 32, "v": 0}[m.group(2)]
        source = {"b": 8, "w": 16}[m.group(3)]
        return "irmovement::extend<%s, %d, %d>(this, handler);" % (
            "true" if m.group(1) == "sx" else "false", source, destination)
    return _FIXED.get(method)
