"""The x87 and floating-point support classes: the 80-bit arithmetic and conversions of the
80-bit form (lowered before code generation, not valued here), the classes of the double
form, the conversions shared with SSE, the rounding-mode changes and the x87 constants."""

from nodes import NEW, SHARED, EITHER, UNIMPLEMENTED, hook, lowered, own, row

# The 80-bit form.
row("AddExtendedExpr", "Expression", 1, 5, 6, "a b", "", EITHER, "fp", value="none")
row("SubExtendedExpr", "Expression", 180, 5, 6, "a b", "", SHARED, "fp", value="none")
row("MulExtendedExpr", "Expression", 136, 5, 6, "a b", "", EITHER, "fp", value="none")
row("DivExtendedExpr", "Expression", 71, 5, 6, "a b", "", SHARED, "fp", value="none")
row("NegExtendedExpr", "Expression", 79, 5, 6, "a", "", SHARED, "fp", value="none")
row("AbsExtendedExpr", "Expression", 78, 5, 6, "a", "", SHARED, "fp", value="none")
row("SqrtExtendedExpr", "Expression", 80, 5, 6, "a", "", SHARED, "fp", value="none", generator=UNIMPLEMENTED)
row("CompareExtendedExpr", "Expression", 130, 2, 6, "a b", "", SHARED, value="none")
row("ExtendedFromPartsExpr", "Expression", 129, 5, 6, "significand exponent", "", SHARED, "fp", value="none")
# The halves of an 80-bit value for its store in memory: the significand, and the sign-and-
# exponent word in the low 16 bits.
row("ExtendedSignificandExpr", "Expression", 127, 2, 3, "a", "", SHARED, value="none")
row("ExtendedExponentWordExpr", "Expression", 128, 2, 3, "a", "", SHARED, value="none")
for name, type_ in [("ConvertInt32ToExtendedExpr", 102), ("ConvertInt64ToExtendedExpr", 103),
                    ("ConvertExtendedToInt32Expr", 104), ("ConvertExtendedToInt64Expr", 105),
                    ("ConvertDoubleToExtendedExpr", 106), ("ConvertSingleToExtendedExpr", 107),
                    ("ConvertExtendedToSingleExpr", 121), ("ConvertExtendedToDoubleExpr", 122)]:
    row(name, "Expression", type_, 2, 6, "a", "", SHARED, value="none")

# The double form and the conversions shared with SSE. The 449 conversions round in the
# current rounding mode (out of range: the integer indefinite of the width), 451 truncates.
row("ConvertExtendedBitsToDoubleExpr", "Expression", 450, 4, 3, "significand exponent", "", SHARED, "fp",
    value="extendedToDouble(a, b)", generator=("ExtendedGenerates", "extendedBitsToDouble"))
row("ConvertDoubleToExtendedBitsExpr", "TwoResultExpr", 449, 2, 4, "a", "", SHARED, value="special",
    builders=[hook("createConvertDoubleToExtendedBitsExpr")], generator=("ExtendedGenerates", "doubleToExtendedBits"))
row("ConvertDoubleToInt16Expr", "Expression", 449, 2, 1, "a", "", SHARED, value="convertToInt(a, 16, false)",
    generator=("X87Generates", "doubleToInteger<false, 16>"))
row("ConvertDoubleToInt32RoundExpr", "Expression", 449, 2, 2, "a", "", SHARED, value="convertToInt(a, 32, false)",
    generator=("X87Generates", "doubleToInteger<false, 32>"))
row("ConvertDoubleToInt64Expr", "Expression", 449, 2, 3, "a", "", SHARED, value="convertToInt(a, 64, false)",
    generator=("X87Generates", "doubleToInteger64"))
row("ConvertDoubleToInt32TruncateExpr", "Expression", 451, 2, 2, "a", "", SHARED, value="convertToInt(a, 32, true)",
    generator=("X87Generates", "doubleToInteger<true, 32>"))
row("ConvertInt32ToDoubleExpr", "Expression", 452, 4, 3, "a", "", SHARED, "fp",
    value="dbl(static_cast<double>(s32(a)))",
    builders=[("createConvertInt32ToDoubleExpr", (0,)),
              hook("createConvertInt32ToDoubleExprAlt", "Expression* destination, Expression* a", "o[1], o[0]")],
    generator=("X87Generates", "int32ToDouble"))
row("ConvertGpr64ToDoubleExpr", "Expression", 453, 4, 3, "a", "", SHARED, "fp", value="int64ToDouble(a)",
    generator=("FloatGenerates", "convertInt64ToDouble"))
row("ConvertInt64ToDoubleExpr", "Expression", 199, 4, 3, "a", "", SHARED, "fp", value="int64ToDouble(a)",
    generator=("FloatGenerates", "convertInt64ToDouble"))
row("X87ScaleCallExpr", "Expression", 446, 4, 3, "a b", "", SHARED, "fp", value="x87Scale(a, b)",
    generator=("X87Generates", "scale"))
row("X87RoundToIntegerExpr", "Expression", 445, 4, 6, "a control", "", SHARED, "fp",
    value="roundToIntegral(a, b)",
    builders=[hook("createX87RoundToIntegerExpr", "Expression* a, Expression* control, std::uint32_t dataKind",
                   "o[0], o[1], 4")], generator=("X87Generates", "roundToInteger"))
row("X87ConditionalMoveExpr", "Expression", 443, 4, 3, "condition b c", "", SHARED, "fp", value="a == 0 ? b : c",
    generator=("X87Generates", "conditionalMove"))
row("X87StatusCompareExpr", "Expression", 437, 2, 6, "a b", "", SHARED, value="x87StatusCompare(a, b)",
    builders=[hook("createX87StatusCompareExpr")], generator=("X87Generates", "x87CompareCode"))
row("FlagsFromFloatCompareExpr", "Expression", 438, 2, 6, "a b", "", SHARED, value="flagsFromFloatCompare(a, b)",
    builders=[("createFlagsFromScalarCompareExpr", (0, 1)), hook("createFlagsFromFloatCompareExpr"),
              hook("createFlagsFromFloatCompareExprAlt")], generator=("X87Generates", "floatCompareToEflags"))
row("X87StatusWordExpr", "Expression", 439, 2, 6, "a b", "", SHARED, value="none", generator=UNIMPLEMENTED)
row("X87SetRoundingModeExpr", "Expression", 440, 2, 6, "controlWord", "", SHARED, value="a",
    builders=[hook("createX87SetRoundingModeExpr")], generator=("X87Generates", "x87RoundingModeChange"))
row("X86SetRoundingModeExpr", "Expression", 589, 2, 6, "controlWord", "", SHARED, value="a",
    builders=[hook("createX86SetRoundingModeExpr")], generator=("X87Generates", "sseRoundingModeChange"))
row("X86FldenvExpr", "Expression", 441, 2, 6, "a", "", SHARED, value="none", generator=own("X86SpecificNodes"))
row("X86FclexExpr", "Expression", 442, 2, 6, "a", "", SHARED, value="none", generator=own("X86SpecificNodes"))

# The x87 constants: an entry of the constant table, as a double or as an 80-bit value.
row("ExtendedConstExpr", "Expression", 354, 4, 3, "", "index", SHARED, "fp", value="x87Constant(k)",
    builders=[hook("createExtendedConstExpr", "std::uint32_t index, std::uint32_t dataKind",
                   "static_cast<std::uint32_t>(k[0]), 4")], generator=("X87Generates", "extendedConstant"))
row("ExtendedConst80Expr", "Expression", 354, 5, 4, "", "index", SHARED, "fp", value="none", builders=[])

# The load of a 32-bit integer into a floating-point register for a later conversion.
row("LoadWordAlgebraicToFloatExpr", "LoadExpr", 200, 3, 2, "address", "", NEW, "fp load fault list", mask="load",
    value=("load", 4, "reversed"), builders=[hook("createLoadWordAlgebraicToFloatExpr",
                                                  "Expression* address, bool mayFault", "o[0], mayFault")],
    generator=("FloatGenerates", "loadWordAlgebraicToFloat"))

# The 80-bit arithmetic and conversions as calls of run-time routines, into which the 80-bit
# nodes are lowered in place (no builder): an 80-bit value is two doublewords, the
# significand and the sign-and-exponent word (sign and exponent in its top 16 bits); an 80-bit
# result is the two results of the node. Their code passes the operands through the thread
# context's register file; the call keeps the general registers but not the floating-point
# and vector ones, which their constraints declare clobbered.
CALL_CONSTRAINTS = ["void fillRegisterConstraints(RegisterConstraints* record)"]
# Valued as the run-time routines compute them, in the evaluator's rounding mode with 64-bit
# precision: a multi-result value is the significand and the placed sign-and-exponent word.
ARITHMETIC = lambda op: ("results", ["extendedArithmetic(%d, a, b, c, d).low" % op,
                                     "extendedArithmetic(%d, a, b, c, d).high" % op])
# Their code is the call of RoutineCalls: a conversion, or an operation on two 80-bit values.
CONVERSION = "generateConversionCall<&ExtendedCallRoutines::%s>"
TWO_OPERANDS = "generateTwoOperandCall<&ExtendedCallRoutines::%s>"
for name, type_, base, operands, value, generate in [
        ("ConvertInt64ToExtendedCallExpr", 99, "TwoResultExpr", "a",
         ("results", ["extendedFromInt64(a).low", "extendedFromInt64(a).high"]), "generateIntegerConversionCall"),
        ("ConvertExtendedToInt32CallExpr", 100, "Expression", "significand exponent", "extendedToInteger(a, b, 32)",
         CONVERSION % "toInt32"),
        ("ConvertExtendedToInt64CallExpr", 101, "Expression", "significand exponent", "extendedToInteger(a, b, 64)",
         CONVERSION % "toInt64"),
        ("AddExtendedCallExpr", 110, "TwoResultExpr", "a0 a1 b0 b1", ARITHMETIC(0), TWO_OPERANDS % "add"),
        ("SubExtendedCallExpr", 111, "TwoResultExpr", "a0 a1 b0 b1", ARITHMETIC(1), TWO_OPERANDS % "subtract"),
        ("MulExtendedCallExpr", 112, "TwoResultExpr", "a0 a1 b0 b1", ARITHMETIC(2), TWO_OPERANDS % "multiply"),
        ("DivExtendedCallExpr", 113, "TwoResultExpr", "a0 a1 b0 b1", ARITHMETIC(3), TWO_OPERANDS % "divide"),
        ("ConvertExtendedToSingleCallExpr", 119, "Expression", "significand exponent", "extendedToSingleBits(a, b)",
         CONVERSION % "toSingle"),
        ("ConvertExtendedToDoubleCallExpr", 120, "Expression", "significand exponent", "extendedToDoubleBits(a, b)",
         CONVERSION % "toDouble")]:
    row(name, base, type_, 2, 6, operands, "", NEW, value=value, builders=[], overrides=CALL_CONSTRAINTS,
        generator=("RoutineCalls", generate))

# The 80-bit operations whose code works on the two halves inline, into which the 80-bit
# nodes are lowered in place (no builder). Their results are the significand and the sign-and-
# exponent word with sign and exponent in its top 16 bits ("placed"); the shift takes a word
# with them in its low 16 bits. Their code is in ExtendedGenerates.
for name, type_, base, operands, imms, value, generate in [
        ("ConvertInt32ToExtendedLoweredExpr", 98, "TwoResultExpr", "a", "",
         ("results", ["extendedFromInt32(a).low", "extendedFromInt32(a).high"]), "int32ToExtended"),
        ("ConvertSingleToExtendedLoweredExpr", 108, "TwoResultExpr", "a", "",
         ("results", ["extendedFromSingle(a).low", "extendedFromSingle(a).high"]), "ieeeToExtended<23, 8, 0x3F80>"),
        ("ConvertDoubleToExtendedLoweredExpr", 109, "TwoResultExpr", "a", "",
         ("results", ["extendedFromDouble(a).low", "extendedFromDouble(a).high"]), "ieeeToExtended<52, 11, 0x3C00>"),
        ("AbsExtendedLoweredExpr", 114, "TwoResultExpr", "a0 a1", "", ("results", ["a", "b & ~SIGN64"]),
         "absoluteValue"),
        ("NegExtendedLoweredExpr", 115, "TwoResultExpr", "a0 a1", "", ("results", ["a", "b ^ SIGN64"]), "negation"),
        ("ExtendedShiftLoweredExpr", 116, "TwoResultExpr", "significand exponent", "", ("results", ["a", "b << 48"]),
         "fromParts"),
        ("CompareExtendedLoweredExpr", 117, "Expression", "a0 a1 b0 b1", "", "extendedCompare(a, b, c, d)", "compare"),
        ("ExtendedConstLowerExpr", 118, "TwoResultExpr", "", "index",
         ("results", ["x87ExtendedConstant(k).low", "x87ExtendedConstant(k).high"]), "extendedConstant")]:
    row(name, base, type_, 2, 6, operands, imms, NEW, value=value, builders=[],
        generator=("ExtendedGenerates", generate))

# The 80-bit classes lower themselves (src/irManager/common/ExtendedRewrites.cpp).
lowered(["AddExtendedExpr", "SubExtendedExpr", "MulExtendedExpr", "DivExtendedExpr", "NegExtendedExpr",
         "AbsExtendedExpr", "CompareExtendedExpr", "ExtendedConst80Expr", "ExtendedFromPartsExpr",
         "ConvertInt32ToExtendedExpr", "ConvertInt64ToExtendedExpr", "ConvertSingleToExtendedExpr",
         "ConvertDoubleToExtendedExpr", "ConvertExtendedToInt32Expr", "ConvertExtendedToInt64Expr",
         "ConvertExtendedToSingleExpr", "ConvertExtendedToDoubleExpr", "ExtendedSignificandExpr",
         "ExtendedExponentWordExpr"])
