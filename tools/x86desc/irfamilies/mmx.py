"""The MMX instructions, the SSE and SSE2 additions on MMX registers and EMMS: each builder is
one call of the MMX operand shapes with its switch (src/irConstructor/Sx86/X86MmxBuilders.h).
The plain MMX forms test MMX's switch; the SSE additions on MMX registers (PAVGB ... MOVNTQ)
are SSE instructions and test SSE's; PADDQ, PSUBQ and PMULUDQ on MMX registers test SSE2's."""

HEADER = "irConstructor/Sx86/X86MmxBuilders.h"

MMX, SSE, SSE2 = "MMX_ENABLED", "SSE_ENABLED", "SSE2_ENABLED"

# Pq,Qq: the node's class stem, by builder stem.
_BINARY_SSE = {"Pavgb", "Pavgw", "Pminub", "Pminsw", "Pmaxub", "Pmaxsw", "Pmulhuw", "Psadbw"}
_BINARY_SSE2 = {"Paddq", "Psubq", "Pmuludq"}
_BINARY = [
    "Paddb", "Paddw", "Paddd", "Paddq", "Paddsb", "Paddsw", "Paddusb", "Paddusw", "Psubb", "Psubw", "Psubd", "Psubq",
    "Psubsb", "Psubsw", "Psubusb", "Psubusw", "Pcmpeqb", "Pcmpeqw", "Pcmpeqd", "Pcmpgtb", "Pcmpgtw", "Pcmpgtd",
    "Packsswb", "Packssdw", "Packuswb", "Punpcklbw", "Punpcklwd", "Punpckldq", "Punpckhbw", "Punpckhwd",
    "Punpckhdq", "Pand", "Pandn", "Por", "Pxor", "Psllw", "Pslld", "Psllq", "Psrlw", "Psrld", "Psrlq", "Psraw",
    "Psrad", "Pmullw", "Pmulhw", "Pmulhuw", "Pmuludq", "Pmaddwd", "Pavgb", "Pavgw", "Pminub", "Pminsw", "Pmaxub",
    "Pmaxsw", "Psadbw",
]
# Nq,Ib: (largest count, arithmetic).
_SHIFTS = {"Psllw": (15, False), "Pslld": (31, False), "Psllq": (63, False), "Psrlw": (15, False),
           "Psrld": (31, False), "Psrlq": (63, False), "Psraw": (15, True), "Psrad": (31, True)}
_FIXED = {
    "irPshufw": "irmmx::shuffle(this, handler, SSE_ENABLED);",
    "irPinsrw_PqEwIb": "irmmx::insertWord(this, handler, SSE_ENABLED);",
    "irPextrw_GdNqIb": "irmmx::extractWord(this, handler, SSE_ENABLED);",
    "irPmovmskb_GdNq": "irmmx::moveMask(this, handler, SSE_ENABLED);",
    "irMovq_PqQq": "irmmx::moveIn(this, handler, MMX_ENABLED);",
    "irMovq_QqPq": "irmmx::moveOut(this, handler, MMX_ENABLED, false);",
    "irMovntq": "irmmx::moveOut(this, handler, SSE_ENABLED, true);",
    "irMovd_PdEd": "irmmx::moveDoublewordIn(this, handler, MMX_ENABLED);",
    "irMovd_EdPd": "irmmx::moveDoublewordOut(this, handler, MMX_ENABLED);",
    "irMaskmovq": "irmmx::maskedStore(this, handler, SSE_ENABLED);",
    "irEmms": "irmmx::leave(this, handler, MMX_ENABLED);",
}


def _switch(stem):
    return SSE if stem in _BINARY_SSE else SSE2 if stem in _BINARY_SSE2 else MMX


def body(method, operand_class):
    stem, _, form = method[2:].partition("_")
    if form == "PqQq" and stem in _BINARY:
        return "irmmx::binary(this, handler, %s, &GenericExpressionInterface::createMmx%sExpr);" % (
            _switch(stem), stem)
    if form == "NqIb" and stem in _SHIFTS:
        limit, arithmetic = _SHIFTS[stem]
        return "irmmx::shiftImmediate(this, handler, MMX_ENABLED, &GenericExpressionInterface::createMmx%sImmExpr, " \
               "%d, %s);" % (stem, limit, "true" if arithmetic else "false")
    return _FIXED.get(method)
