"""The SSE floating-point and conversion classes, 549 to 701 beside the packed-integer ones:
one class per x86 instruction on XMM values, recorded as asked and lowered before code
generation. Operand a is the destination's old value, b the source, s a one-operand class's
source. The bitwise operations and the single-element unpacks each become one vector-unit
class with the same operands. The exclusive ors of a value with itself are the zero constant;
XORPD with the sign of element 0 and ANDPD with all but that sign, over a double inserted into
element 0, work on the double itself, as CVTSS2SD and CVTSD2SS do on a scalar inserted into
element 0 of the source (their hand-written builders). The values are the evaluator's x86
helpers (SseSemantics.h): x86 NaN rules, the x86 default NaN (sign set) where an operation
makes a NaN of numbers, and the integer indefinite 0x80000000 for conversions out of range."""

from nodes import EXCHANGED, SAME, SHARED, hook, numbered, row

ROWS = [
    (553, "SseAndpdExpr", "IRValue{A.low & B.low, A.high & B.high}", ("VectorAndExpr", SAME), True),
    (554, "SseAndpsExpr", "IRValue{A.low & B.low, A.high & B.high}", ("VectorAndExpr", SAME), False),
    (555, "SseAndnpdExpr", "IRValue{~A.low & B.low, ~A.high & B.high}", ("VectorAndComplementExpr", EXCHANGED), False),
    (556, "SseAndnpsExpr", "IRValue{~A.low & B.low, ~A.high & B.high}", ("VectorAndComplementExpr", EXCHANGED), False),
    (605, "SseOrpdExpr", "IRValue{A.low | B.low, A.high | B.high}", ("VectorOrExpr", SAME), False),
    (606, "SseOrpsExpr", "IRValue{A.low | B.low, A.high | B.high}", ("VectorOrExpr", SAME), False),
    (697, "SseUnpckhpsExpr", "vectorMerge(B, A, 4, false)", ("VectorMergeHigh32Expr", EXCHANGED), False),
    (699, "SseUnpcklpsExpr", "vectorMerge(B, A, 4, true)", ("VectorMergeLow32Expr", EXCHANGED), False),
    (700, "SseXorpdExpr", "IRValue{A.low ^ B.low, A.high ^ B.high}", ("VectorXorExpr", SAME), True),
    (701, "SseXorpsExpr", "IRValue{A.low ^ B.low, A.high ^ B.high}", ("VectorXorExpr", SAME), True),
]
for type_, name, value, becomes, folds in ROWS:
    row(name, "Expression", type_, 2, 5, "a b", "", SHARED, "vec", value=value, becomes=becomes,
        builders=[hook("create" + name)] if folds else None)


# Every number from 549 to 701 is one class (589 and 590 are x86 classes of their own).
numbered(549, 701, "SSE")


def sse(name, type_, operands, imms, value, general=False, builders=None):
    row(name, "Expression", type_, 2, 5, operands, imms, SHARED, "" if general else "vec", value=value,
        builders=builders)


def single(operation, count=4):
    return "floatLanes(A, B, 4, %d, FloatOp::%s)" % (count, operation)


def double(operation, count=2):
    return "floatLanes(A, B, 8, %d, FloatOp::%s)" % (count, operation)


# The arithmetic, minimum and maximum of single and double elements; the scalar forms keep a's
# other elements.
for type_, name, value in [
    (550, "SseAddpsExpr", single("ADD")), (691, "SseSubpsExpr", single("SUB")),
    (602, "SseMulpsExpr", single("MUL")), (586, "SseDivpsExpr", single("DIV")),
    (596, "SseMinpsExpr", single("MIN")), (592, "SseMaxpsExpr", single("MAX")),
    (598, "SseMinssExpr", single("MIN", 1)), (594, "SseMaxssExpr", single("MAX", 1)),
    (595, "SseMinpdExpr", double("MIN")), (591, "SseMaxpdExpr", double("MAX")),
    (597, "SseMinsdExpr", double("MIN", 1)),
    (564, "SseConvertInt32ToSingleMergeExpr", "int32ToSingles(A, B, 2)"),
    (578, "SseCvtss2sdExpr", "insertX86Lane(A, 8, 0, widenSingle(x86Lane(B, 4, 0)))"),
    (577, "SseCvtsd2ssExpr", "insertX86Lane(A, 4, 0, narrowDouble(B.low))"),
    (696, "SseUnpckhpdExpr", "IRValue{A.high, B.high}"),
]:
    folds = name in ("SseCvtss2sdExpr", "SseCvtsd2ssExpr")
    sse(name, type_, "a b", "", value, builders=[hook("create" + name)] if folds else None)

# The compares under a predicate (0 to 7) and the shuffles under their immediate byte.
sse("SseCmppsExpr", 558, "a b", "k", "compareLanes(A, B, 4, 4, k)")
sse("SseCmpssExpr", 560, "a b", "k", "compareLanes(A, B, 4, 1, k)")
sse("SseCmppdExpr", 557, "a b", "k", "compareLanes(A, B, 8, 2, k)")
sse("SseCmpsdExpr", 559, "a b", "k", "compareLanes(A, B, 8, 1, k)")
sse("SseShufpsExpr", 685, "a b", "k", "shuffleSingles(A, B, k)")
sse("SseShufpdExpr", 684, "a b", "k", "IRValue{lane64(A, k & 1), lane64(B, k >> 1 & 1)}")

# The integer n of CVTSI2SS is a general-register value.
sse("SseConvertInt32ToSingleMergeBExpr", 566, "a n", "", "int32ToSingles(A, IRValue{b, 0}, 1)")

# One operand: the roots, the estimates (the scalar estimates keep s's other elements) and the
# conversions between whole vectors.
for type_, name, value in [
    (687, "SseSqrtpsExpr", "floatLanes(A, A, 4, 4, FloatOp::SQRT)"),
    (680, "SseRcppsExpr", "floatLanes(A, A, 4, 4, FloatOp::RECIPROCAL)"),
    (682, "SseRsqrtpsExpr", "floatLanes(A, A, 4, 4, FloatOp::RECIPROCAL_SQRT)"),
    (681, "SseRcpssExpr", "floatLanes(A, A, 4, 1, FloatOp::RECIPROCAL)"),
    (683, "SseRsqrtssExpr", "floatLanes(A, A, 4, 1, FloatOp::RECIPROCAL_SQRT)"),
    (686, "SseSqrtpdExpr", "floatLanes(A, A, 8, 2, FloatOp::SQRT)"),
    (584, "SseConvertInt32ToDoubleBExpr", "int32ToDoubles(A)"),
    (563, "SseConvertInt32ToDoubleExpr", "int32ToDoubles(A)"),
    (580, "SseConvertInt32ToSingleExpr", "int32ToSingles(A, A, 4)"),
    (576, "SseCvtps2pdExpr", "IRValue{widenSingle(x86Lane(A, 4, 0)), widenSingle(x86Lane(A, 4, 1))}"),
    (575, "SseCvtpd2psExpr", "IRValue{narrowDouble(A.low) | narrowDouble(A.high) << 32, 0}"),
    (579, "SseConvertSingleToInt32BExpr", "singlesToInt32(A, 4, false)"),
    (581, "SseConvertSingleToInt32TruncateBExpr", "singlesToInt32(A, 4, true)"),
    (583, "SseConvertDoubleToInt32BExpr", "doublesToInt32(A, false)"),
    (582, "SseConvertDoubleToInt32TruncateBExpr", "doublesToInt32(A, true)"),
    (572, "SseCvtps2piExpr", "singlesToInt32(A, 2, false)"),
    (568, "SseCvttps2piExpr", "singlesToInt32(A, 2, true)"),
    (571, "SseCvtpd2piExpr", "doublesToInt32(A, false)"),
    (567, "SseCvttpd2piExpr", "doublesToInt32(A, true)"),
]:
    sse(name, type_, "s", "", value)

# The integer results, in a general register: the sign masks, the ordered compares (encoded as
# the x86 scalar compares encode the flags) and the conversions of element 0.
for type_, name, operands, value in [
    (600, "SseMovmskpsExpr", "s", "signMask(A, 4)"),
    (599, "SseMovmskpdExpr", "s", "signMask(A, 8)"),
    (562, "SseComissExpr", "a b", "flagsFromFloatCompare(singleValue(lane32(A, 0)), singleValue(lane32(B, 0)))"),
    (561, "SseComisdExpr", "a b", "flagsFromFloatCompare(A.low, B.low)"),
    (574, "SseCvtss2siExpr", "s", "zx32(convertToInt(singleValue(lane32(A, 0)), 32, false))"),
    (570, "SseCvttss2siExpr", "s", "zx32(convertToInt(singleValue(lane32(A, 0)), 32, true))"),
    (573, "SseCvtsd2siExpr", "s", "zx32(convertToInt(A.low, 32, false))"),
]:
    sse(name, type_, operands, "", value, general=True)
# CVTTSD2SI of a double inserted into element 0 is the truncating conversion of the double.
sse("SseCvttsd2siExpr", 569, "s", "", "zx32(convertToInt(A.low, 32, true))", general=True,
    builders=[hook("createSseCvttsd2siExpr")])

# Classes that no builder makes: the instructions they name are built of generic nodes (the
# scalar and packed double arithmetic, the scalar single arithmetic, UNPCKLPD), or are recorded
# as their twins (CVTSI2SD, MAXSD, UCOMISS, UCOMISD).
for type_, name in [
    (549, "SseAddpdExpr"), (551, "SseAddsdExpr"), (552, "SseAddssExpr"),
    (565, "SseConvertInt32ToDoubleMergeExpr"), (585, "SseDivpdExpr"), (587, "SseDivsdExpr"),
    (588, "SseDivssExpr"), (593, "SseMaxsdExpr"), (601, "SseMulpdExpr"), (603, "SseMulsdExpr"),
    (604, "SseMulssExpr"), (688, "SseSqrtsdExpr"), (689, "SseSqrtssExpr"), (690, "SseSubpdExpr"),
    (692, "SseSubsdExpr"), (693, "SseSubssExpr"), (694, "SseUcomisdExpr"), (695, "SseUcomissExpr"),
    (698, "SseUnpcklpdExpr"),
]:
    row(name, "Expression", type_, 2, 5, "a b", "", SHARED, "vec", value="none", builders=[])
