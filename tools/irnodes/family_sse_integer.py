"""The SSE2 packed-integer classes, 607 to 679: one class per x86 instruction on XMM values,
recorded as asked and lowered by their rewrites before code generation (an SSE node that
reaches code generation is an internal error). Numbered alphabetically by mnemonic, the widths
in the order b, w, d, q, a shift's register form just before its immediate form.

Operand a is the destination's old value (the source for the shuffles, the word extract and
the mask move, the value shifted for the shifts by an immediate), b the source; lanes count
from the least significant end. Every node is 128 bits (data kind 2, size code 5); the word
extract and the mask move give a 32-bit integer in a general register. The values are the
evaluator's x86 vector helpers (SseSemantics.h), lane widths in bytes."""

from nodes import EXCHANGED, SAME, SHARED, hook, numbered, row

numbered(607, 679, "SSE packed integer")

# The classes that become one vector-unit class with the same operands: in the same order, or
# exchanged where the vector unit's operand order is the reverse (its lane 0 the most
# significant: packs and merges take the source first; and-with-complement complements its
# second operand).
BECOMES = {
    "SsePaddbExpr": ("VectorAdd8Expr", SAME), "SsePaddwExpr": ("VectorAdd16Expr", SAME),
    "SsePadddExpr": ("VectorAdd32Expr", SAME), "SsePaddsbExpr": ("VectorAddSaturateSigned8Expr", SAME),
    "SsePaddswExpr": ("VectorAddSaturateSigned16Expr", SAME),
    "SsePaddusbExpr": ("VectorAddSaturateUnsigned8Expr", SAME),
    "SsePadduswExpr": ("VectorAddSaturateUnsigned16Expr", SAME),
    "SsePsubbExpr": ("VectorSub8Expr", SAME), "SsePsubwExpr": ("VectorSub16Expr", SAME),
    "SsePsubdExpr": ("VectorSub32Expr", SAME), "SsePsubsbExpr": ("VectorSubSaturateSigned8Expr", SAME),
    "SsePsubswExpr": ("VectorSubSaturateSigned16Expr", SAME),
    "SsePsubusbExpr": ("VectorSubSaturateUnsigned8Expr", SAME),
    "SsePsubuswExpr": ("VectorSubSaturateUnsigned16Expr", SAME),
    "SsePcmpeqbExpr": ("VectorEq8Expr", SAME), "SsePcmpeqwExpr": ("VectorEq16Expr", SAME),
    "SsePcmpeqdExpr": ("VectorEq32Expr", SAME), "SsePcmpgtbExpr": ("VectorGtSigned8Expr", SAME),
    "SsePcmpgtwExpr": ("VectorGtSigned16Expr", SAME), "SsePcmpgtdExpr": ("VectorGtSigned32Expr", SAME),
    "SsePavgbExpr": ("VectorAverageUnsigned8Expr", SAME), "SsePavgwExpr": ("VectorAverageUnsigned16Expr", SAME),
    "SsePminubExpr": ("VectorMinUnsigned8Expr", SAME), "SsePminswExpr": ("VectorMinSigned16Expr", SAME),
    "SsePmaxubExpr": ("VectorMaxUnsigned8Expr", SAME), "SsePmaxswExpr": ("VectorMaxSigned16Expr", SAME),
    "SsePandExpr": ("VectorAndExpr", SAME), "SsePorExpr": ("VectorOrExpr", SAME),
    "SsePxorExpr": ("VectorXorExpr", SAME),
    "SsePandnExpr": ("VectorAndComplementExpr", EXCHANGED),
    "SsePacksswbExpr": ("VectorPackSigned16SaturateExpr", EXCHANGED),
    "SsePackssdwExpr": ("VectorPackSigned32SaturateExpr", EXCHANGED),
    "SsePackuswbExpr": ("VectorPackSigned16SaturateUnsignedExpr", EXCHANGED),
    "SsePunpcklbwExpr": ("VectorMergeLow8Expr", EXCHANGED), "SsePunpcklwdExpr": ("VectorMergeLow16Expr", EXCHANGED),
    "SsePunpckldqExpr": ("VectorMergeLow32Expr", EXCHANGED),
    "SsePunpckhbwExpr": ("VectorMergeHigh8Expr", EXCHANGED),
    "SsePunpckhwdExpr": ("VectorMergeHigh16Expr", EXCHANGED),
    "SsePunpckhdqExpr": ("VectorMergeHigh32Expr", EXCHANGED),
}


def sse(name, type_, operands, imms, value, general=False, builders=None):
    row(name, "Expression", type_, 2, 5, operands, imms, SHARED, "" if general else "vec", value=value,
        builders=builders, becomes=BECOMES.get(name))


def lanes(operation, width):
    return "vectorLanes(A, B, %d, %s)" % (width, operation)


TWO = [
    (607, "SsePacksswbExpr", "vectorPack(B, A, 2, PackMode::SIGNED)"),
    (608, "SsePackssdwExpr", "vectorPack(B, A, 4, PackMode::SIGNED)"),
    (609, "SsePackuswbExpr", "vectorPack(B, A, 2, PackMode::SIGNED_TO_UNSIGNED)"),
    (610, "SsePaddbExpr", lanes("laneAdd", 1)),
    (611, "SsePaddwExpr", lanes("laneAdd", 2)),
    (612, "SsePadddExpr", lanes("laneAdd", 4)),
    (613, "SsePaddqExpr", lanes("laneAdd", 8)),
    (614, "SsePaddsbExpr", lanes("laneAddSaturateSigned", 1)),
    (615, "SsePaddswExpr", lanes("laneAddSaturateSigned", 2)),
    (616, "SsePaddusbExpr", lanes("laneAddSaturateUnsigned", 1)),
    (617, "SsePadduswExpr", lanes("laneAddSaturateUnsigned", 2)),
    (618, "SsePandExpr", "IRValue{A.low & B.low, A.high & B.high}"),
    (619, "SsePandnExpr", "IRValue{~A.low & B.low, ~A.high & B.high}"),
    (620, "SsePavgbExpr", lanes("laneAverageUnsigned", 1)),
    (621, "SsePavgwExpr", lanes("laneAverageUnsigned", 2)),
    (622, "SsePcmpeqbExpr", lanes("laneEqual", 1)),
    (623, "SsePcmpeqwExpr", lanes("laneEqual", 2)),
    (624, "SsePcmpeqdExpr", lanes("laneEqual", 4)),
    (625, "SsePcmpgtbExpr", lanes("laneGreaterSigned", 1)),
    (626, "SsePcmpgtwExpr", lanes("laneGreaterSigned", 2)),
    (627, "SsePcmpgtdExpr", lanes("laneGreaterSigned", 4)),
    (630, "SsePmaddwdExpr", "vectorMulSum(A, B, IRValue{}, 2, true, true, false)"),
    (631, "SsePmaxswExpr", lanes("laneMaxSigned", 2)),
    (632, "SsePmaxubExpr", lanes("laneMaxUnsigned", 1)),
    (633, "SsePminswExpr", lanes("laneMinSigned", 2)),
    (634, "SsePminubExpr", lanes("laneMinUnsigned", 1)),
    (636, "SsePmulhuwExpr", lanes("laneMulHighUnsigned", 2)),
    (637, "SsePmulhwExpr", lanes("laneMulHighSigned", 2)),
    (638, "SsePmullwExpr", lanes("laneMulLow", 2)),
    (639, "SsePmuludqExpr", lanes("laneMulLowWords", 8)),
    (640, "SsePorExpr", "IRValue{A.low | B.low, A.high | B.high}"),
    (641, "SsePsadbwExpr", "sumOfAbsoluteDifferences(A, B)"),
    (646, "SsePsllwExpr", "shiftLanesBy(A, B.low, 2, LaneShift::LEFT)"),
    (648, "SsePslldExpr", "shiftLanesBy(A, B.low, 4, LaneShift::LEFT)"),
    (650, "SsePsllqExpr", "shiftLanesBy(A, B.low, 8, LaneShift::LEFT)"),
    (652, "SsePsrawExpr", "shiftLanesBy(A, B.low, 2, LaneShift::RIGHT_SIGNED)"),
    (654, "SsePsradExpr", "shiftLanesBy(A, B.low, 4, LaneShift::RIGHT_SIGNED)"),
    (657, "SsePsrlwExpr", "shiftLanesBy(A, B.low, 2, LaneShift::RIGHT)"),
    (659, "SsePsrldExpr", "shiftLanesBy(A, B.low, 4, LaneShift::RIGHT)"),
    (661, "SsePsrlqExpr", "shiftLanesBy(A, B.low, 8, LaneShift::RIGHT)"),
    (663, "SsePsubbExpr", lanes("laneSub", 1)),
    (664, "SsePsubwExpr", lanes("laneSub", 2)),
    (665, "SsePsubdExpr", lanes("laneSub", 4)),
    (666, "SsePsubqExpr", lanes("laneSub", 8)),
    (667, "SsePsubsbExpr", lanes("laneSubSaturateSigned", 1)),
    (668, "SsePsubswExpr", lanes("laneSubSaturateSigned", 2)),
    (669, "SsePsubusbExpr", lanes("laneSubSaturateUnsigned", 1)),
    (670, "SsePsubuswExpr", lanes("laneSubSaturateUnsigned", 2)),
    # The unpacks interleave a's and b's lanes of one half, a's first from the low end.
    (671, "SsePunpckhbwExpr", "vectorMerge(B, A, 1, false)"),
    (672, "SsePunpckhwdExpr", "vectorMerge(B, A, 2, false)"),
    (673, "SsePunpckhdqExpr", "vectorMerge(B, A, 4, false)"),
    (674, "SsePunpckhqdqExpr", "vectorMerge(B, A, 8, false)"),
    (675, "SsePunpcklbwExpr", "vectorMerge(B, A, 1, true)"),
    (676, "SsePunpcklwdExpr", "vectorMerge(B, A, 2, true)"),
    (677, "SsePunpckldqExpr", "vectorMerge(B, A, 4, true)"),
    (678, "SsePunpcklqdqExpr", "vectorMerge(B, A, 8, true)"),
]
for type_, name, value in TWO:
    sse(name, type_, "a b", "", value)

# PXOR of a value with itself is the zero constant.
sse("SsePxorExpr", 679, "a b", "", "IRValue{A.low ^ B.low, A.high ^ B.high}", builders=[hook("createSsePxorExpr")])

# One operand and an immediate: the shifts by an immediate count, the byte shifts, the shuffles.
ONE = [
    (642, "SsePshufdExpr", "shuffleLanes(A, 4, 0, k)"),
    (643, "SsePshufhwExpr", "shuffleLanes(A, 2, 4, k)"),
    (644, "SsePshuflwExpr", "shuffleLanes(A, 2, 0, k)"),
    (645, "SsePslldqExpr", "shiftBytesBy(A, k, true)"),
    (647, "SsePsllwImmExpr", "shiftLanesBy(A, k, 2, LaneShift::LEFT)"),
    (649, "SsePslldImmExpr", "shiftLanesBy(A, k, 4, LaneShift::LEFT)"),
    (651, "SsePsllqImmExpr", "shiftLanesBy(A, k, 8, LaneShift::LEFT)"),
    (653, "SsePsrawImmExpr", "shiftLanesBy(A, k, 2, LaneShift::RIGHT_SIGNED)"),
    (655, "SsePsradImmExpr", "shiftLanesBy(A, k, 4, LaneShift::RIGHT_SIGNED)"),
    (656, "SsePsrldqExpr", "shiftBytesBy(A, k, false)"),
    (658, "SsePsrlwImmExpr", "shiftLanesBy(A, k, 2, LaneShift::RIGHT)"),
    (660, "SsePsrldImmExpr", "shiftLanesBy(A, k, 4, LaneShift::RIGHT)"),
    (662, "SsePsrlqImmExpr", "shiftLanesBy(A, k, 8, LaneShift::RIGHT)"),
]
for type_, name, value in ONE:
    sse(name, type_, "a", "k", value)

# The word moves between an XMM value and a general register, and the byte sign mask.
sse("SsePinsrwExpr", 629, "a v", "k", "insertX86Lane(A, 2, k & 7, b)")
sse("SsePextrwExpr", 628, "a", "k", "x86Lane(A, 2, k & 7)", general=True)
sse("SsePmovmskbExpr", 635, "a", "", "signMask(A, 1)", general=True)
