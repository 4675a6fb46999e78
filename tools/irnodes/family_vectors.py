"""The vector transfer classes, 460 to 481: values moved between vector registers and the
general and floating-point registers. Lanes count from the least significant end here, as x86
numbers the elements of an XMM register (32-bit lane i is the vector unit's word 3 - i).

Vectors are built from four 32-bit values, four singles, two doubles, one or two 64-bit
values; taken apart into all their lanes (multi-result nodes whose results are the lanes) or
one lane chosen by the immediate; one lane replaced by a scalar or by lane 0 of another
vector (the four lane inserts, lowered to a permute before code generation); and 64-bit
general-register values split into two 32-bit or four 16-bit fields and joined again. The
16-bit fields go in the order 15..0, 63..48, 47..32, 31..16, so that joining a split's
results gives the value back.

The builders marked hook fold first (the hand-written builders beside the vector transfer
rewrites); an XMM register kept as a vector and a separate double in lane 0 is read back as
the vector with that lane replaced (VectorInsertDoubleExpr, lane 0)."""

from nodes import LOWERED, SHARED, hook, numbered, row

numbered(460, 481, "vector transfer")

REWRITE = ["void rewrite()"]

# One lane chosen by the immediate.
# The single-lane extract of a lone 32-bit load's vector becomes a single load (its rewrite).
row("VectorExtractSingleImmExpr", "Expression", 460, 3, 2, "a", "lane", SHARED, "fp",
    value="singleValue(lane32(A, k))", builders=[hook("createVectorExtractSingleImmExpr")],
    overrides=["void rewrite()"], generator=("VectorTransferGenerates", "toScalar<ppcLfs, slot32, true>"))
row("VectorExtractDoubleImmExpr", "Expression", 461, 4, 3, "a", "lane", SHARED, "fp", value="lane64(A, k)",
    builders=[hook("createVectorExtractDoubleImmExpr")],
    generator=("VectorTransferGenerates", "toScalar<ppcLfd, slot64, true>"))
# One lane replaced by a double or a single.
row("VectorInsertDoubleExpr", "Expression", 462, 2, 5, "vector value", "lane", SHARED, "vec",
    value="insertLane64(A, b, k)", builders=[hook("createVectorInsertDoubleExpr")],
    generator=("VectorTransferGenerates", "insertScalar<ppcStfd, slot64>"))
row("VectorInsertSingleExpr", "Expression", 463, 2, 5, "vector value", "lane", SHARED, "vec",
    value="insertLane32(A, singleBits(b), k)", builders=[hook("createVectorInsertSingleExpr")],
    generator=("VectorTransferGenerates", "insertScalar<ppcStfs, slot32>"))
# 64-bit lane 0 to and from a general register. The Alt builder of VectorFromGpr64Expr
# returns the vector a VectorToGpr64Expr read, its lane 1 included: only for values whose
# lane 1 is known to be zero.
row("VectorToGpr64Expr", "Expression", 464, 2, 3, "a", "", SHARED, value="A.low",
    builders=[hook("createVectorToGpr64Expr")], generator=("VectorTransferGenerates", "toScalar<ppcLd, slot64, false>"))
row("VectorFromGpr64Expr", "Expression", 465, 2, 5, "a", "", SHARED, "vec", value="IRValue{a, 0}",
    builders=[hook("createVectorFromGpr64Expr"), hook("createVectorFromGpr64ExprAlt")],
    generator=("VectorTransferGenerates", "fromGpr64"))
# Lane 0 of b into the lane of a chosen by the immediate's low bits.
row("VectorInsertLaneSingleExpr", "Expression", 466, 2, 5, "a b", "lane", SHARED, "vec",
    value="insertLane32(A, lane32(B, 0), k)", overrides=REWRITE, generator=LOWERED)
row("VectorInsertLaneDoubleExpr", "Expression", 467, 2, 5, "a b", "lane", SHARED, "vec",
    value="insertLane64(A, B.low, k)", builders=[hook("createVectorInsertLaneDoubleExpr")], overrides=REWRITE,
    generator=LOWERED)
row("VectorInsertLaneWord32Expr", "Expression", 468, 2, 5, "a b", "lane", SHARED, "vec",
    value="insertLane32(A, lane32(B, 0), k)", builders=[hook("createVectorInsertLaneWord32Expr")],
    overrides=REWRITE, generator=LOWERED)
row("VectorInsertLaneGpr64Expr", "Expression", 469, 2, 5, "a b", "lane", SHARED, "vec",
    value="insertLane64(A, B.low, k)", overrides=REWRITE, generator=LOWERED)
# Splits and joins of 64-bit general-register values (their register requirements, a join in
# operand 0's register and no split result in it, are rows of the requirement table).
row("ExtractGpr16QuadExpr", "FourResultExpr", 470, 2, 3, "a", "", SHARED,
    value=("results", ["a & 0xFFFF", "a >> 48", "a >> 32 & 0xFFFF", "a >> 16 & 0xFFFF"]),
    builders=[hook("createExtractGpr16QuadExpr")], generator=("VectorTransferGenerates", "splitQuad"))
row("ExtractGpr32PairExpr", "TwoResultExpr", 471, 2, 3, "a", "", SHARED,
    value=("results", ["a & 0xFFFFFFFF", "a >> 32"]), builders=[hook("createExtractGpr32PairExpr")],
    generator=("VectorTransferGenerates", "splitPair"))
row("InsertGpr32QuadExpr", "Expression", 472, 2, 3, "a b c d", "", SHARED,
    value="(b & 0xFFFF) << 48 | (c & 0xFFFF) << 32 | (d & 0xFFFF) << 16 | (a & 0xFFFF)",
    generator=("VectorTransferGenerates", "joinQuad"))
row("InsertGpr64PairExpr", "Expression", 473, 2, 3, "a b", "", SHARED, value="b << 32 | (a & 0xFFFFFFFF)",
    generator=("VectorTransferGenerates", "joinPair"))
# Every lane of a vector.
row("VectorExtractSingleExpr", "FourResultExpr", 474, 2, 5, "a", "", SHARED, "fp",
    value=("results", ["singleValue(lane32(A, %d))" % i for i in range(4)]),
    builders=[hook("createVectorExtractSingleExpr")],
    generator=("VectorTransferGenerates", "toScalars<ppcLfs, slot32>"))
row("VectorExtractDoubleExpr", "TwoResultExpr", 475, 2, 5, "a", "", SHARED, "fp",
    value=("results", ["A.low", "A.high"]), builders=[hook("createVectorExtractDoubleExpr")],
    generator=("VectorTransferGenerates", "toScalars<ppcLfd, slot64>"))
row("VectorExtractWord32Expr", "FourResultExpr", 476, 2, 5, "a", "", SHARED,
    value=("results", ["lane32(A, %d)" % i for i in range(4)]),
    generator=("VectorTransferGenerates", "toScalars<ppcLwz, slot32>"))
row("VectorExtractGpr64Expr", "TwoResultExpr", 477, 2, 5, "a", "", SHARED, value=("results", ["A.low", "A.high"]),
    generator=("VectorTransferGenerates", "toScalars<ppcLd, slot64>"))
# Vectors from scalars.
row("VectorFromSinglesExpr", "Expression", 478, 2, 5, "a b c d", "", SHARED, "vec",
    value="IRValue{singleBits(b) << 32 | singleBits(a), singleBits(d) << 32 | singleBits(c)}",
    generator=("VectorTransferGenerates", "fromScalars<ppcStfs, slot32>"))
row("VectorFromDoublesExpr", "Expression", 479, 2, 5, "a b", "", SHARED, "vec", value="IRValue{a, b}",
    generator=("VectorTransferGenerates", "fromScalars<ppcStfd, slot64>"))
row("VectorFromWords32Expr", "Expression", 480, 2, 5, "a b c d", "", SHARED, "vec",
    value="IRValue{zx32(b) << 32 | zx32(a), zx32(d) << 32 | zx32(c)}",
    generator=("VectorTransferGenerates", "fromScalars<ppcStw, slot32>"))
row("VectorFromGpr64PairExpr", "Expression", 481, 2, 5, "a b", "", SHARED, "vec", value="IRValue{a, b}",
    generator=("VectorTransferGenerates", "fromScalars<ppcStd, slot64>"))
