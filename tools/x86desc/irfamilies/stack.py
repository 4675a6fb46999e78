"""PUSH and POP of registers, immediates, segment registers and the ModRM operand, PUSHA,
POPA, PUSHF and POPF."""

import re

HEADER = "irConstructor/Sx86-autogen/StackBuilders.h"

SEGMENTS = ["ES", "CS", "SS", "DS", "FS", "GS"]
_PUSH_OPERAND = {"irPush_r32": 32, "irPush_ESP": 32, "irPush_Ed": 32, "irPush_r16": 16, "irPush_SP": 16,
                 "irPush_Ew": 16}
_POP_REGISTER = {"irPop_r32": 32, "irPop_ESP": 32, "irPop_r16": 16, "irPop_SP": 16}
_FIXED = {
    "irPush_Id": "irstack::pushImmediate<32>(this, handler);",
    "irPush_Iw": "irstack::pushImmediate<16>(this, handler);",
    "irPush_Ib": "irstack::pushByte(this, handler);",
    "irPop_Ed": "irstack::popModRM<32>(this, handler);",
    "irPop_Ew": "irstack::popModRM<16>(this, handler);",
    "irPusha": "irstack::transferAll<true>(this, handler);",
    "irPopa": "irstack::transferAll<false>(this, handler);",
    "irPushf": "irstack::pushFlags(this, handler);",
    "irPopf": "irstack::popFlags(this, handler);",
}
_SEGMENT = re.compile(r"^ir(Push|Pop)_(%s)$" % "|".join(SEGMENTS))


def body(method, operand_class):
    if method in _PUSH_OPERAND:
        return "irstack::pushOperand<%d>(this, handler);" % _PUSH_OPERAND[method]
    if method in _POP_REGISTER:
        return "irstack::popRegister<%d>(this, handler);" % _POP_REGISTER[method]
    m = _SEGMENT.match(method)
    if m:
        if m.group(1) == "Push":
            return "irstack::pushSegment(this, handler);"
        return "irstack::popSegment<%d>(this, handler);" % SEGMENTS.index(m.group(2))
    return _FIXED.get(method)
