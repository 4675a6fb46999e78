"""The SSE2 integer instructions on XMM registers (the 66 forms of the shared integer rows):
the two-operand lane operations by the SSE family's shape without the SSE unit, the shuffles
and the shifts by an immediate (src/irConstructor/Sx86/X86Sse2IntegerBuilders.h). The moves,
PINSRW, PEXTRW, PMOVMSKB and PACKSSWB are the SSE family's."""

import re

HEADER = "irConstructor/Sx86/X86Sse2IntegerBuilders.h"

# The XMM forms whose node is Sse<mnemonic>Expr over (destination, 128-bit aligned source).
_LANES = {
    "Paddb", "Paddw", "Paddd", "Paddq", "Paddsb", "Paddsw", "Paddusb", "Paddusw",
    "Psubb", "Psubw", "Psubd", "Psubq", "Psubsb", "Psubsw", "Psubusb", "Psubusw",
    "Pand", "Pandn", "Por", "Pxor", "Pavgb", "Pavgw", "Pcmpeqb", "Pcmpeqw", "Pcmpeqd",
    "Pcmpgtb", "Pcmpgtw", "Pcmpgtd", "Pmaddwd", "Pmaxsw", "Pmaxub", "Pminsw", "Pminub",
    "Pmulhuw", "Pmulhw", "Pmullw", "Pmuludq", "Psadbw", "Packssdw", "Packuswb",
    "Punpcklbw", "Punpcklwd", "Punpckldq", "Punpckhbw", "Punpckhwd", "Punpckhdq",
    # The shifts by a register or memory count: the whole low 64 bits of the source count.
    "Psllw", "Pslld", "Psllq", "Psrlw", "Psrld", "Psrlq", "Psraw", "Psrad",
}
_QUADWORD_UNPACKS = {"irPunpcklqdq", "irPunpckhqdq"}
_SHUFFLES = {"irPshufd", "irPshufhw", "irPshuflw"}
# Shifts by an immediate: (limit, arithmetic), the limit in bits of a lane or bytes of the register.
_IMMEDIATE = {
    "Psllw": (16, False), "Psrlw": (16, False), "Psraw": (16, True),
    "Pslld": (32, False), "Psrld": (32, False), "Psrad": (32, True),
    "Psllq": (64, False), "Psrlq": (64, False),
}
_BYTE_SHIFTS = {"irPslldq", "irPsrldq"}

_METHOD = re.compile(r"^ir([A-Za-z]+)_(VdqWdq|UdqIb)$")


def _node(mnemonic, suffix=""):
    return "&GenericExpressionInterface::createSse%s%sExpr" % (mnemonic, suffix)


def body(method, operand_class):
    if method in _SHUFFLES:
        return "irsse::shuffle(this, handler, SSE2_ENABLED, %s);" % _node(method[2:])
    if method in _BYTE_SHIFTS:
        return "irsse::shiftByImmediate(this, handler, SSE2_ENABLED, %s, 16, false);" % _node(method[2:])
    if method in _QUADWORD_UNPACKS:
        return "irsse::binary(this, handler, SSE2_ENABLED, false, irsse::Source::PACKED, %s);" % _node(method[2:])
    match = _METHOD.match(method)
    if not match:
        return None
    mnemonic, form = match.groups()
    if form == "VdqWdq" and mnemonic in _LANES:
        return "irsse::binary(this, handler, SSE2_ENABLED, false, irsse::Source::PACKED, %s);" % _node(mnemonic)
    if form == "UdqIb" and mnemonic in _IMMEDIATE:
        limit, arithmetic = _IMMEDIATE[mnemonic]
        return "irsse::shiftByImmediate(this, handler, SSE2_ENABLED, %s, %d, %s);" % (
            _node(mnemonic, "Imm"), limit, "true" if arithmetic else "false")
    return None
