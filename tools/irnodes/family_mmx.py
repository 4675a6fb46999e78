"""The MMX classes, 482 to 548: one class per x86 instruction on the 64-bit MMX registers (the
MMX set and the SSE and SSE2 additions on MMX registers). Every node is a 64-bit value in a
general register (data kind 2, size code 3), lane 0 in its low bits; operand a is the
destination's old value (the source for the word shuffle, the value for the extracts, the mask
move and the shifts by an immediate), b the source or the whole 64-bit count. Numbered
alphabetically by mnemonic, mnemonics that differ only in their width letters in width order
(b, w, d, q), each shift's register form just before its immediate form.

The values are those of the x86 vector helpers (SseSemantics.h) on the value in the low half of
a 128-bit one, P and Q standing for a and b so placed."""

from nodes import SHARED, numbered, row

numbered(482, 548, "MMX")

P, Q = "IRValue{a, 0}", "IRValue{b, 0}"


def lanes(operation, width):
    return "vectorLanes(%s, %s, %d, %s).low" % (P, Q, width, operation)


def shifted(width, kind, count):
    return "shiftLanesBy(%s, %s, %d, LaneShift::%s).low" % (P, count, width, kind)


# The packs narrow the eight lanes of a (low) and b (high), the unpacks interleave a's and b's
# low or high 32 bits.
PACK = "vectorPack(IRValue{a, b}, IRValue{a, b}, %d, PackMode::%s).low"
LOW = "vectorMerge(%s, %s, %%d, true).low" % (Q, P)
HIGH = "vectorMerge(IRValue{b >> 32, 0}, IRValue{a >> 32, 0}, %d, true).low"

TWO = [
    (482, "Packsswb", PACK % (2, "SIGNED")), (483, "Packssdw", PACK % (4, "SIGNED")),
    (484, "Packuswb", PACK % (2, "SIGNED_TO_UNSIGNED")),
    (485, "Paddb", lanes("laneAdd", 1)), (486, "Paddw", lanes("laneAdd", 2)), (487, "Paddd", lanes("laneAdd", 4)),
    (488, "Paddq", "a + b"),
    (489, "Paddsb", lanes("laneAddSaturateSigned", 1)), (490, "Paddsw", lanes("laneAddSaturateSigned", 2)),
    (491, "Paddusb", lanes("laneAddSaturateUnsigned", 1)), (492, "Paddusw", lanes("laneAddSaturateUnsigned", 2)),
    (493, "Pand", "a & b"), (494, "Pandn", "~a & b"),
    (495, "Pavgb", lanes("laneAverageUnsigned", 1)), (496, "Pavgw", lanes("laneAverageUnsigned", 2)),
    (497, "Pcmpeqb", lanes("laneEqual", 1)), (498, "Pcmpeqw", lanes("laneEqual", 2)),
    (499, "Pcmpeqd", lanes("laneEqual", 4)),
    (500, "Pcmpgtb", lanes("laneGreaterSigned", 1)), (501, "Pcmpgtw", lanes("laneGreaterSigned", 2)),
    (502, "Pcmpgtd", lanes("laneGreaterSigned", 4)),
    (505, "Pmaddwd", "vectorMulSum(%s, %s, IRValue{}, 2, true, true, false).low" % (P, Q)),
    (506, "Pmaxsw", lanes("laneMaxSigned", 2)), (507, "Pmaxub", lanes("laneMaxUnsigned", 1)),
    (508, "Pminsw", lanes("laneMinSigned", 2)), (509, "Pminub", lanes("laneMinUnsigned", 1)),
    (511, "Pmulhuw", lanes("laneMulHighUnsigned", 2)), (512, "Pmulhw", lanes("laneMulHighSigned", 2)),
    (513, "Pmullw", lanes("laneMulLow", 2)), (514, "Pmuludq", lanes("laneMulLowWords", 8)),
    (515, "Por", "a | b"), (516, "Psadbw", "sumOfAbsoluteDifferences(%s, %s).low" % (P, Q)),
    (518, "Psllw", shifted(2, "LEFT", "b")), (520, "Pslld", shifted(4, "LEFT", "b")),
    (522, "Psllq", shifted(8, "LEFT", "b")),
    (524, "Psraw", shifted(2, "RIGHT_SIGNED", "b")), (526, "Psrad", shifted(4, "RIGHT_SIGNED", "b")),
    (528, "Psrlw", shifted(2, "RIGHT", "b")), (530, "Psrld", shifted(4, "RIGHT", "b")),
    (532, "Psrlq", shifted(8, "RIGHT", "b")),
    (534, "Psubb", lanes("laneSub", 1)), (535, "Psubw", lanes("laneSub", 2)), (536, "Psubd", lanes("laneSub", 4)),
    (537, "Psubq", "a - b"),
    (538, "Psubsb", lanes("laneSubSaturateSigned", 1)), (539, "Psubsw", lanes("laneSubSaturateSigned", 2)),
    (540, "Psubusb", lanes("laneSubSaturateUnsigned", 1)), (541, "Psubusw", lanes("laneSubSaturateUnsigned", 2)),
    (542, "Punpckhbw", HIGH % 1), (543, "Punpckhwd", HIGH % 2), (544, "Punpckhdq", HIGH % 4),
    (545, "Punpcklbw", LOW % 1), (546, "Punpcklwd", LOW % 2), (547, "Punpckldq", LOW % 4),
    (548, "Pxor", "a ^ b"),
]
ONE = [
    (517, "Pshufw", "shuffleLanes(%s, 2, 0, k).low" % P),
    (519, "PsllwImm", shifted(2, "LEFT", "k")), (521, "PslldImm", shifted(4, "LEFT", "k")),
    (523, "PsllqImm", shifted(8, "LEFT", "k")),
    (525, "PsrawImm", shifted(2, "RIGHT_SIGNED", "k")), (527, "PsradImm", shifted(4, "RIGHT_SIGNED", "k")),
    (529, "PsrlwImm", shifted(2, "RIGHT", "k")), (531, "PsrldImm", shifted(4, "RIGHT", "k")),
    (533, "PsrlqImm", shifted(8, "RIGHT", "k")),
    (503, "Pextrw", "x86Lane(%s, 2, k & 3)" % P),
]
# Every class is lowered by a rewrite of its own (to general-register nodes, or to vector nodes
# on a host with AltiVec); a node left as it is calls its run-time helper (RoutineCalls), the
# operands passed as its shape has them.
REWRITE = ["void rewrite()"]


def helper_call(shape, stem):
    return ("RoutineCalls", "%s<&simd_Mmx%s>" % (shape, stem))


for type_, stem, value in TWO:
    row("Mmx%sExpr" % stem, "Expression", type_, 2, 3, "a b", "", SHARED, value=value, overrides=REWRITE,
        generator=helper_call("generateTwoMmxOperands", stem))
for type_, stem, value in ONE:
    row("Mmx%sExpr" % stem, "Expression", type_, 2, 3, "a", "k", SHARED, value=value, overrides=REWRITE,
        generator=helper_call("generateMmxOperandAndImmediate", stem))
row("MmxPinsrwExpr", "Expression", 504, 2, 3, "a b", "k", SHARED, value="insertX86Lane(%s, 2, k & 3, b).low" % P,
    overrides=REWRITE, generator=helper_call("generateMmxWordInsert", "Pinsrw"))
row("MmxPmovmskbExpr", "Expression", 510, 2, 3, "a", "", SHARED, value="signMask(%s, 1)" % P, overrides=REWRITE,
    generator=helper_call("generateOneMmxOperand", "Pmovmskb"))
