"""Jcc, LOOP, LOOPE, LOOPNE, JCXZ, near JMP, CALL and RET, ENTER and LEAVE, CMOVcc, and the
far JMP, CALL and RET forms."""

import re

HEADER = "irConstructor/Sx86-autogen/ControlTransferBuilders.h"

CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]
_BITS = {"b": 8, "w": 16, "d": 32}
_JCC = re.compile(r"^irJ(%s)_J(b|w|d)$" % "|".join(CONDITIONS))
_CMOV = re.compile(r"^irCmov(%s)_G(w|d)E(w|d)$" % "|".join(CONDITIONS))
_NEAR = re.compile(r"^ir(Jmp|Call)_(J|E)(b|w|d)$")
_FAR = re.compile(r"^ir(Jmpf|Callf)_(Ap|Mp)_o(16|32)$")
_FIXED = {
    "irLoop": "ircontrol::loopBranch<ircontrol::LOOP, false>(this, handler);",
    "irLoope": "ircontrol::loopBranch<ircontrol::LOOP_WHILE_EQUAL, false>(this, handler);",
    "irLoopne": "ircontrol::loopBranch<ircontrol::LOOP_WHILE_NOT_EQUAL, false>(this, handler);",
    "irJcxz": "ircontrol::loopBranch<ircontrol::LOOP, true>(this, handler);",
    "irRet": "ircontrol::nearReturn<false>(this, handler);",
    "irRet_Iw": "ircontrol::nearReturn<true>(this, handler);",
    "irLeave_o16": "ircontrol::leave<16>(this, handler);",
    "irLeave_o32": "ircontrol::leave<32>(this, handler);",
    "irEnter": "ircontrol::enter(this, handler);",
    "irRetf": "ircontrol::farReturn<false>(this, handler);",
    "irRetf_Iw": "ircontrol::farReturn<true>(this, handler);",
}


def body(method, operand_class):
    m = _JCC.match(method)
    if m:
        return "ircontrol::conditionalBranch<%d, %d>(this, handler);" % (CONDITIONS.index(m.group(1)),
                                                                        _BITS[m.group(2)])
    m = _CMOV.match(method)
    if m:
        return "ircontrol::conditionalMove<%d, %d>(this, handler);" % (CONDITIONS.index(m.group(1)),
                                                                      _BITS[m.group(2)])
    m = _NEAR.match(method)
    if m:
        template = "nearRelative" if m.group(2) == "J" else "nearIndirect"
        return "ircontrol::%s<%d, %s>(this, handler);" % (template, _BITS[m.group(3)],
                                                          "true" if m.group(1) == "Call" else "false")
    m = _FAR.match(method)
    if m:
        template = "farDirect" if m.group(2) == "Ap" else "farThroughMemory"
        return "ircontrol::%s<%s, %s>(this, handler);" % (template, "true" if m.group(1) == "Callf" else "false",
                                                          m.group(3))
    return _FIXED.get(method)
