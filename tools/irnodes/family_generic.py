"""The node classes of the generic builders and the folding interface's first classes."""

from nodes import CONSTANT, EITHER, NEW, PROJECTION, SHARED, UNIMPLEMENTED, hook, row

# One operand, or one operand and an immediate.
row("BoolNot32Expr", "Expression", 147, 2, 6, "a", "", SHARED, value="a ^ 1",
    generator=("IntegerGenerates", "booleanNot"))
row("Neg32Expr", "Expression", 144, 2, 2, "a", "", SHARED, value="0 - a", generator=("IntegerGenerates", "plantNegate"))
row("NegSingleExpr", "Expression", 79, 3, 2, "a", "", SHARED, "fp", value="a ^ SIGN64",
    generator=("FloatGenerates", "unary<ppcFneg, false>"))
row("NegDoubleExpr", "Expression", 79, 4, 3, "a", "", SHARED, "fp", value="a ^ SIGN64",
    generator=("FloatGenerates", "unary<ppcFneg, false>"))
row("RecipDoubleExpr", "Expression", 153, 4, 3, "a", "", SHARED, "fp", value="dbl(1.0 / f64(a))",
    generator=UNIMPLEMENTED)
row("Eq32ImmExpr", "Expression", 76, 2, 2, "a", "k", SHARED, mask="truth", value="u32(a) == k",
    generator=("ConditionGenerates", "equalImmediate"))
row("Ne32ImmExpr", "Expression", 145, 2, 2, "a", "k", SHARED, mask="truth", value="u32(a) != k",
    generator=UNIMPLEMENTED)
row("LtSigned32ImmExpr", "Expression", 132, 0, 2, "a", "k", SHARED, mask="truth", value="s32(a) < s32(k)",
    generator=UNIMPLEMENTED)
row("LtUnsigned32ImmExpr", "Expression", 132, 1, 2, "a", "k", SHARED, mask="truth", value="u32(a) < k",
    generator=UNIMPLEMENTED)
row("LeSigned32ImmExpr", "Expression", 86, 0, 2, "a", "k", SHARED, mask="truth", value="s32(a) <= s32(k)",
    generator=UNIMPLEMENTED)
row("LeUnsigned32ImmExpr", "Expression", 86, 1, 2, "a", "k", SHARED, mask="truth", value="u32(a) <= k",
    generator=UNIMPLEMENTED)
row("GtSigned32ImmExpr", "Expression", 82, 0, 2, "a", "k", SHARED, mask="truth", value="s32(a) > s32(k)",
    generator=UNIMPLEMENTED)
row("GtUnsigned32ImmExpr", "Expression", 82, 1, 2, "a", "k", SHARED, mask="truth", value="u32(a) > k",
    generator=UNIMPLEMENTED)
row("GeSigned32ImmExpr", "Expression", 81, 0, 2, "a", "k", SHARED, mask="truth", value="s32(a) >= s32(k)",
    generator=UNIMPLEMENTED)
row("GeUnsigned32ImmExpr", "Expression", 81, 1, 2, "a", "k", SHARED, mask="truth", value="u32(a) >= k",
    generator=UNIMPLEMENTED)
row("Mul32ImmExpr", "Expression", 138, 2, 2, "a", "k", SHARED, mask="rule", value="a * sx32(k)",
    generator=("IntegerGenerates", "multiplyImmediate"))
row("Add32ImmExpr", "Expression", 2, 2, 2, "a", "k", SHARED, mask="rule", value="a + sx32(k)",
    generator=("IntegerGenerates", "addImmediate"))
row("ShiftRight64ImmExpr", "Expression", 165, 1, 3, "a", "n", SHARED, mask="rule", value="a >> (k & 63)",
    generator=("Integer64Generates", "shiftRightImmediate"))
row("ShiftRightSigned64ImmExpr", "Expression", 165, 0, 3, "a", "n", SHARED, value="sar64(a, k & 63)",
    generator=("Integer64Generates", "shiftRightSignedImmediate"))
row("MoveFprToGprExpr", "Expression", 73, 2, 3, "a", "", SHARED, value="a",
    builders=[hook("createMoveFprToGprExpr"), ("createMoveFprToGprExprAlt", (0,))],
    generator=("ReversedMemoryGenerates", "moveFprToGpr"))
row("ZeroExtend32To64Expr", "Expression", 185, 1, 2, "a", "", SHARED, mask="rule", value="zx32(a)",
    builders=[hook("createZeroExtend32To64Expr")], generator=("Integer64Generates", "zeroExtend"))

# Two operands.
row("Add32Expr", "BinaryExpr", 0, 2, 2, "a b", "", EITHER, mask="rule", value="a + b",
    generator=("IntegerGenerates", "plantAdd"))
row("AndB32Expr", "BinaryExpr", 3, 2, 6, "a b", "", EITHER, value="a & b", generator=("IntegerGenerates", "bitwiseAnd"))
row("OrCopy32Expr", "Expression", 150, 2, 6, "a b", "", EITHER, value="a | b",
    generator=("IntegerGenerates", "bitwiseOr"))
row("Mul32Expr", "Expression", 135, 2, 2, "a b", "", EITHER, value="mullw(a, b)",
    generator=("IntegerGenerates", "multiply"))
row("MulHighSigned32Expr", "Expression", 137, 0, 2, "a b", "", EITHER, value="mulhw(a, b)",
    generator=("IntegerGenerates", "multiplyHighSigned"))
row("MulHighUnsigned32Expr", "Expression", 137, 1, 2, "a b", "", EITHER, value="mulhwu(a, b)",
    generator=("IntegerGenerates", "multiplyHighUnsigned"))
row("DivSigned32Expr", "Expression", 70, 0, 2, "a b", "", SHARED, "fault", value="divw(a, b)",
    generator=("IntegerGenerates", "divide<&ppcDivw>"))
row("DivUnsigned32Expr", "Expression", 70, 1, 2, "a b", "", SHARED, "fault", value="divwu(a, b)",
    generator=("IntegerGenerates", "divide<&ppcDivwu>"))
row("ModSigned32Expr", "Expression", 134, 0, 2, "a b", "", SHARED, value="a - mullw(divw(a, b), b)",
    generator=("IntegerGenerates", "remainder<&ppcDivw>"))
row("ModUnsigned32Expr", "Expression", 134, 1, 2, "a b", "", SHARED, value="a - mullw(divwu(a, b), b)",
    generator=("IntegerGenerates", "remainder<&ppcDivwu>"))
row("Eq32Expr", "Expression", 74, 2, 2, "a b", "", EITHER, mask="truth", value="u32(a) == u32(b)",
    generator=("ConditionGenerates", "equal"))
row("Ne32Expr", "Expression", 143, 2, 2, "a b", "", EITHER, mask="truth", value="u32(a) != u32(b)",
    generator=UNIMPLEMENTED)
row("LtSigned32Expr", "Expression", 131, 0, 2, "a b", "", SHARED, mask="truth", value="s32(a) < s32(b)",
    generator=UNIMPLEMENTED)
row("LtUnsigned32Expr", "Expression", 131, 1, 2, "a b", "", SHARED, mask="truth", value="u32(a) < u32(b)",
    generator=UNIMPLEMENTED)
row("LeSigned32Expr", "Expression", 85, 0, 2, "a b", "", SHARED, mask="truth", value="s32(a) <= s32(b)",
    generator=UNIMPLEMENTED)
row("LeUnsigned32Expr", "Expression", 85, 1, 2, "a b", "", SHARED, mask="truth", value="u32(a) <= u32(b)",
    generator=UNIMPLEMENTED)
row("ShiftRight64Expr", "BinaryExpr", 164, 1, 3, "a count", "", SHARED, value="srd(a, b)",
    generator=("Integer64Generates", "shiftRight"))
row("ShiftRightSigned64Expr", "BinaryExpr", 164, 0, 3, "a count", "", SHARED, value="srad(a, b)",
    generator=("Integer64Generates", "shiftRightSigned"))
row("AddSingleExpr", "BinaryFloatExpr", 1, 3, 2, "a b", "", EITHER, "fp fault", value="sgl(f64(a) + f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFadds>"))
row("MulSingleExpr", "Expression", 136, 3, 2, "a b", "", EITHER, "fp fault", value="sgl(f64(a) * f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFmuls>"))
row("MulDoubleExpr", "Expression", 136, 4, 3, "a b", "", EITHER, "fp fault", value="dbl(f64(a) * f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFmul>"))
row("DivSingleExpr", "Expression", 71, 3, 2, "a b", "", SHARED, "fp fault", value="sgl(f64(a) / f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFdivs>"))
row("DivDoubleExpr", "Expression", 71, 4, 3, "a b", "", SHARED, "fp fault", value="dbl(f64(a) / f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFdiv>"))
row("MaxDoubleExpr", "Expression", 362, 4, 3, "a b", "", SHARED, "fp", value="f64(a) > f64(b) ? a : b",
    overrides=["void fillRegisterConstraints(RegisterConstraints* record)"],
    generator=("ConditionGenerates", "maximum"))
row("EqDoubleExpr", "Expression", 75, 4, 3, "a b", "", EITHER, value="f64(a) == f64(b)",
    generator=("ConditionGenerates", "compareDoubles<NO_COMBINATION, BO_IF_SET, BI_EQ, true>"))
row("NeDoubleExpr", "Expression", 361, 4, 3, "a b", "", EITHER, value="f64(a) < f64(b) || f64(a) > f64(b)",
    generator=("ConditionGenerates", "compareDoubles<LT_OR_GT, BO_IF_SET, BI_EQ, true>"))
row("LtDoubleExpr", "Expression", 360, 4, 3, "a b", "", SHARED, value="f64(a) < f64(b)",
    builders=[("createLtDoubleExprAlt", (0, 1)), ("createLtDoubleExpr", (1, 0))],
    generator=("ConditionGenerates", "compareDoubles<NO_COMBINATION, BO_IF_SET, BI_LT, true>"))
row("LeDoubleExpr", "Expression", 356, 4, 3, "a b", "", SHARED, value="f64(a) <= f64(b)",
    builders=[("createLeDoubleExpr", (0, 1)), ("createLeDoubleExprAlt", (1, 0))],
    generator=("ConditionGenerates", "compareDoubles<EQ_OR_LT, BO_IF_SET, BI_EQ, true>"))

# Stores: a displacement, every one new, live and listed.
STORE = "store fault list live"
row("Store8Dest", "StoreDest", 168, 2, 0, "address value", "displacement", NEW, STORE + " narrow prune",
    value=("store", 1, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcStb, 2>"))
row("Store16Dest", "StoreDest", 168, 2, 1, "address value", "displacement", NEW, STORE + " narrow prune",
    value=("store", 2, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcSth, 2>"))
row("Store32Dest", "StoreDest", 168, 2, 2, "address value", "displacement", NEW, STORE + " narrow prune",
    value=("store", 4, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcStw, 2>"))
row("Store64Dest", "StoreDest", 168, 2, 3, "address value", "displacement", NEW, STORE + " prune",
    value=("store", 8, "plain"), generator=("MemoryGenerates", "doublewordAccess<ppcStd, ppcStdx, 2>"))
row("StoreSingleDest", "StoreDest", 173, 3, 2, "address value", "displacement", NEW, STORE + " fp prune",
    value=("store", 4, "single"), generator=("MemoryGenerates", "displacementAccess<ppcStfs, 2>"))
row("StoreDoubleDest", "StoreDest", 173, 4, 3, "address value", "displacement", NEW, STORE + " fp prune",
    value=("store", 8, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcStfd, 2>"))
row("ConditionalStore64Dest", "StoreDest", 169, 2, 3, "address value condition", "displacement", NEW, STORE,
    value=("store", 8, "plain"), generator=("MemoryGenerates", "conditionalStore64"))
row("Store16ByteReversedDest", "StoreDest", 157, 2, 1, "address value", "", NEW, STORE + " narrow offset",
    value=("store", 2, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcSthbrx, 2>"))
row("Store32ByteReversedDest", "StoreDest", 157, 2, 2, "address value", "", NEW, STORE + " offset",
    value=("store", 4, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcStwbrx, 2>"))
row("Store64ByteReversedDest", "StoreDest", 157, 2, 3, "address value", "", NEW, STORE + " offset",
    value=("store", 8, "reversed"), generator=("ReversedMemoryGenerates", "store64Reversed"))
row("StoreSingleByteReversedDest", "StoreDest", 158, 3, 2, "address value", "", NEW, STORE + " fp offset",
    value=("store", 4, "singleReversed"), generator=("ReversedMemoryGenerates", "storeFloatReversed"))
row("StoreDoubleByteReversedDest", "StoreDest", 158, 4, 3, "address value", "", NEW, STORE + " fp offset",
    value=("store", 8, "reversed"), generator=("ReversedMemoryGenerates", "storeFloatReversed"))
row("StoreVectorAlignedDest", "StoreDest", 175, 2, 5, "address value", "displacement", NEW, STORE,
    value=("store", 16, "vector"),
    builders=[("createStoreVectorAlignedDest", (0, 1)), hook("createStoreVectorAlignedDestReversed")],
    generator=("ReversedMemoryGenerates", "alignedVectorAccess<ppcStvx, 2>"))

# Loads: new, listed, never counted.
LOAD = "load vec fault list"
row("LoadVectorExpr", "LoadExpr", 96, 2, 5, "address", "displacement", NEW, LOAD, mask="load",
    value=("load", 16, "vector"),
    builders=[hook("createLoadVectorExpr"), ("createLoadVectorExprAlt", (0,))],
    generator=("ReversedMemoryGenerates", "alignedVectorAccess<ppcLvx, 0>"))
row("LoadVectorViaStackExpr", "LoadExpr", 97, 2, 5, "address", "displacement", NEW, LOAD, mask="load",
    value=("load", 16, "vectorPairs"),
    builders=[hook("createLoadVectorViaStackExpr"), ("createLoadVectorViaStackExprAlt", (0,))],
    generator=("ReversedMemoryGenerates", "loadVectorViaStack"))

# Barriers: rooted, never shared.
row("LightweightSyncDest", "ResultDestination", 324, 2, 6, "", "", NEW, "root", value="barrier",
    generator=("SpillCopyGenerates", "lightweightSync"))
row("InstructionSyncDest", "ResultDestination", 323, 2, 6, "", "", NEW, "root", value="barrier",
    generator=("SpillCopyGenerates", "instructionSync"))

# Arithmetic, shifts, extensions, floating point and vectors.
row("AbsSingleExpr", "Expression", 78, 3, 2, "x", "", SHARED, "fp", value="a & ~SIGN64",
    generator=("FloatGenerates", "unary<ppcFabs, false>"))
row("AbsDoubleExpr", "Expression", 78, 4, 3, "x", "", SHARED, "fp", value="a & ~SIGN64",
    generator=("FloatGenerates", "unary<ppcFabs, false>"))
row("ShiftLeft64ImmExpr", "Expression", 163, 2, 3, "x", "n", SHARED, mask="rule", value="a << (k & 63)",
    generator=("Integer64Generates", "shiftLeftImmediate"))
row("ShiftLeft64Expr", "BinaryExpr", 162, 2, 3, "x n", "", SHARED, value="sld(a, b)",
    generator=("Integer64Generates", "shiftLeft"))
row("SignExtend32To64Expr", "Expression", 161, 0, 2, "x", "", SHARED, value="sx32(a)",
    builders=[hook("createSignExtend32To64Expr")], generator=("Integer64Generates", "signExtend"))
row("Sub64Expr", "BinaryExpr", 179, 2, 3, "a constant", "", SHARED, value="a - b",
    builders=[hook("createSub64Expr", "Expression* a, std::uint32_t k",
                   "o[0], static_cast<std::uint32_t>(k[0])")], generator=("Integer64Generates", "plantSubtract"))
row("Add64Expr", "BinaryExpr", 0, 2, 3, "a b", "", EITHER, value="a + b", generator=("Integer64Generates", "plantAdd"))
row("UnorderedDoubleExpr", "BinaryExpr", 373, 4, 3, "a b", "", SHARED, value="unordered(a, b)",
    generator=("ConditionGenerates", "compareDoubles<NO_COMBINATION, BO_IF_SET, BI_SO, false>"))
row("SubSingleExpr", "BinaryFloatExpr", 180, 3, 2, "a b", "", SHARED, "fp fault", value="sgl(f64(a) - f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFsubs>"))
row("SubDoubleExpr", "BinaryFloatExpr", 180, 4, 3, "a b", "", SHARED, "fp fault", value="dbl(f64(a) - f64(b))",
    generator=("FloatGenerates", "binaryArithmetic<ppcFsub>"))
row("AddDoubleExpr", "BinaryFloatExpr", 1, 4, 3, "a b", "", EITHER, "fp fault", value="dbl(f64(a) + f64(b))",
    builders=[hook("createAddDoubleExpr")], generator=("FloatGenerates", "binaryArithmetic<ppcFadd>"))
row("Sub32ImmExpr", "Expression", 181, 2, 2, "x", "k", SHARED, value="a - sx32(k)",
    generator=("IntegerGenerates", "subtractImmediate"))
row("Sub32Expr", "BinaryExpr", 179, 2, 2, "a b", "", SHARED, value="a - b",
    generator=("IntegerGenerates", "plantSubtract"))
row("ShiftRight32ImmExpr", "Expression", 165, 1, 2, "x", "n", SHARED, mask="rule", value="u32(a) >> (k & 31)",
    generator=("ShiftGenerates", "shiftRightImmediate"))
row("ShiftRight32Expr", "BinaryExpr", 164, 1, 2, "x n", "", SHARED, mask="rule", value="srw(a, b)",
    generator=("ShiftGenerates", "shiftRight"))
row("ShiftRightSigned32ImmExpr", "Expression", 165, 0, 2, "x", "n", SHARED, mask="rule",
    value="sar64(sx32(a), k & 31)", generator=("ShiftGenerates", "shiftRightSignedImmediate"))
row("ShiftRightSigned32Expr", "BinaryExpr", 164, 0, 2, "x n", "", SHARED, mask="rule",
    value="sar64(sx32(a), b & 63)", generator=("ShiftGenerates", "shiftRightSigned"))
row("SqrtSingleExpr", "Expression", 80, 3, 2, "x", "", SHARED, "fp fault", value="sgl(std::sqrt(f64(a)))",
    generator=("FloatGenerates", "unary<ppcFsqrts, true>"))
row("SqrtDoubleExpr", "Expression", 80, 4, 3, "x", "", SHARED, "fp fault", value="dbl(std::sqrt(f64(a)))",
    generator=("FloatGenerates", "unary<ppcFsqrt, true>"))
row("ShiftLeft32ImmExpr", "Expression", 163, 2, 2, "x", "n", SHARED, mask="rule", value="zx32(a << (k & 31))",
    generator=("ShiftGenerates", "shiftLeftImmediate"))
row("ShiftLeft32Expr", "BinaryExpr", 162, 2, 2, "x n", "", SHARED, mask="rule", value="slw(a, b)",
    generator=("ShiftGenerates", "shiftLeft"))
row("SignExtend16To32Expr", "Expression", 161, 0, 1, "x", "", SHARED, value="sx16(a)",
    builders=[hook("createSignExtend16To32Expr")], generator=("ShiftGenerates", "signExtend16"))
row("SignExtend8To32Expr", "Expression", 161, 0, 0, "x", "", SHARED, value="sx8(a)",
    builders=[hook("createSignExtend8To32Expr")], generator=("ShiftGenerates", "signExtend8"))
row("RotateLeft32ImmExpr", "Expression", 160, 2, 2, "x", "n", SHARED, value="rotl32(a, k & 31)",
    generator=("ShiftGenerates", "rotateLeftImmediate"))
row("RotateLeft32Expr", "BinaryExpr", 159, 2, 2, "x n", "", SHARED, value="rotl32(a, b & 31)",
    generator=("ShiftGenerates", "rotateLeft"))
row("RecipSqrtSingleExpr", "Expression", 154, 3, 2, "x", "", SHARED, "fp", value="sgl(1.0 / std::sqrt(f64(a)))",
    generator=("FloatGenerates", "reciprocalSquareRootSingle"))
row("RecipSingleExpr", "Expression", 153, 3, 2, "x", "", SHARED, "fp", value="sgl(1.0 / f64(a))",
    generator=("FloatGenerates", "unary<ppcFres, false>"))
row("VectorShuffleExpr", "UnaryExpr", 63, 2, 5, "x", "", SHARED, "vec", value="reverseBytes(A)")
row("Add64ImmExpr", "UnaryExpr", 2, 2, 3, "x", "k", SHARED, mask="rule", value="a + sx32(k)",
    generator=("Integer64Generates", "addImmediate"))
row("FloatMoveExpr", "Expression", 68, 4, 3, "x", "", SHARED, "fp", value="a",
    generator=("FloatGenerates", "floatMove"))

# Constants and bitwise operations, built by the folding interface.
row("Const32Expr", "ConstantExpr", 83, 2, 2, "", "value", CONSTANT, "constant", mask="constant", value="zx32(k)",
    builders=[], generator=("IntegerGenerates", "constant"))
row("Not32Expr", "UnaryExpr", 146, 2, 6, "a", "", SHARED, value="~a", generator=("IntegerGenerates", "bitwiseNot"))
row("And32ImmExpr", "UnaryExpr", 5, 2, 6, "a", "k", SHARED, mask="rule", value="a & k",
    generator=("IntegerGenerates", "andImmediate"))
row("And32Expr", "Expression", 4, 2, 6, "a b", "", EITHER, mask="rule", value="a & b",
    generator=("IntegerGenerates", "bitwiseAnd"))
row("Or32ImmExpr", "UnaryExpr", 149, 2, 6, "a", "k", SHARED, mask="rule", value="a | k",
    generator=("IntegerGenerates", "logicalImmediate<&ppcOri, &ppcOris>"))
row("Or32Expr", "Expression", 148, 2, 6, "a b", "", EITHER, mask="rule", value="a | b",
    generator=("IntegerGenerates", "bitwiseOr"))
row("Xor32ImmExpr", "UnaryExpr", 184, 2, 6, "a", "k", SHARED, value="a ^ k",
    generator=("IntegerGenerates", "logicalImmediate<&ppcXori, &ppcXoris>"))
row("Xor32Expr", "Expression", 183, 2, 6, "a b", "", EITHER, mask="rule", value="a ^ b",
    generator=("IntegerGenerates", "bitwiseXor"))

# The result node of a multi-result node: its value is the parent's result in its place.
row("MultiResultNodeExpr", "UnaryExpr", 139, 2, 6, "parent", "", PROJECTION, value="projection", builders=[],
    generator=("StringGenerates", "generateNothing"))
