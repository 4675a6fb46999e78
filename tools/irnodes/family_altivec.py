"""The AltiVec integer classes: one class per integer computational instruction of the vector
unit (the pixel packs and unpacks excepted), numbered 206 to 322 in the alphabetical order of
the instructions' names (vsumsws before vsum2sws). Every node is a 128-bit value (data kind
2, size code 5) in a vector register; its code is the one instruction its row names, its
operands in instruction order (vA, vB, vC; an unpack's or lane splat's one operand is vB).

Lanes are numbered as the vector unit numbers them, lane 0 the most significant. None of the
classes folds, reorders or is matched with its operands exchanged. The values are the
evaluator's vector helpers (VectorSemantics.h), lane widths in bytes."""

from nodes import SHARED, numbered, row

numbered(206, 322, "AltiVec")

# Shapes: operands and immediates, the base, and the fields the instruction row takes.
SHAPES = {
    "ab": ("a b", "", "BinaryExpr"),
    "abc": ("a b c", "", "Expression"),
    "a": ("a", "", "UnaryExpr"),
    "ak": ("a", "lane", "Expression"),
    "k": ("", "value", "Expression"),
    "abk": ("a b", "shift", "Expression"),
}


def altivec(name, type_, instruction, shape, value):
    operands, imms, base = SHAPES[shape]
    row(name, base, type_, 2, 5, operands, imms, SHARED, "vec", value=value, instruction=instruction)


def lanes(operation, width):
    return "vectorLanes(A, B, %d, %s)" % (width, operation)


# Add, subtract, average, maximum, minimum, compare and rotate/shift lane by lane.
LANEWISE = [
    (206, "VectorAddCarryUnsigned32Expr", "vaddcuw", "laneAddCarry", 4),
    (207, "VectorAddSaturateSigned8Expr", "vaddsbs", "laneAddSaturateSigned", 1),
    (208, "VectorAddSaturateSigned16Expr", "vaddshs", "laneAddSaturateSigned", 2),
    (209, "VectorAddSaturateSigned32Expr", "vaddsws", "laneAddSaturateSigned", 4),
    (210, "VectorAdd8Expr", "vaddubm", "laneAdd", 1),
    (211, "VectorAddSaturateUnsigned8Expr", "vaddubs", "laneAddSaturateUnsigned", 1),
    (212, "VectorAdd16Expr", "vadduhm", "laneAdd", 2),
    (213, "VectorAddSaturateUnsigned16Expr", "vadduhs", "laneAddSaturateUnsigned", 2),
    (214, "VectorAdd32Expr", "vadduwm", "laneAdd", 4),
    (215, "VectorAddSaturateUnsigned32Expr", "vadduws", "laneAddSaturateUnsigned", 4),
    (218, "VectorAverageSigned8Expr", "vavgsb", "laneAverageSigned", 1),
    (219, "VectorAverageSigned16Expr", "vavgsh", "laneAverageSigned", 2),
    (220, "VectorAverageSigned32Expr", "vavgsw", "laneAverageSigned", 4),
    (221, "VectorAverageUnsigned8Expr", "vavgub", "laneAverageUnsigned", 1),
    (222, "VectorAverageUnsigned16Expr", "vavguh", "laneAverageUnsigned", 2),
    (223, "VectorAverageUnsigned32Expr", "vavguw", "laneAverageUnsigned", 4),
    (224, "VectorEq8Expr", "vcmpequb", "laneEqual", 1),
    (225, "VectorEq16Expr", "vcmpequh", "laneEqual", 2),
    (226, "VectorEq32Expr", "vcmpequw", "laneEqual", 4),
    (227, "VectorGtSigned8Expr", "vcmpgtsb", "laneGreaterSigned", 1),
    (228, "VectorGtSigned16Expr", "vcmpgtsh", "laneGreaterSigned", 2),
    (229, "VectorGtSigned32Expr", "vcmpgtsw", "laneGreaterSigned", 4),
    (230, "VectorGtUnsigned8Expr", "vcmpgtub", "laneGreaterUnsigned", 1),
    (231, "VectorGtUnsigned16Expr", "vcmpgtuh", "laneGreaterUnsigned", 2),
    (232, "VectorGtUnsigned32Expr", "vcmpgtuw", "laneGreaterUnsigned", 4),
    (233, "VectorMaxSigned8Expr", "vmaxsb", "laneMaxSigned", 1),
    (234, "VectorMaxSigned16Expr", "vmaxsh", "laneMaxSigned", 2),
    (235, "VectorMaxSigned32Expr", "vmaxsw", "laneMaxSigned", 4),
    (236, "VectorMaxUnsigned8Expr", "vmaxub", "laneMaxUnsigned", 1),
    (237, "VectorMaxUnsigned16Expr", "vmaxuh", "laneMaxUnsigned", 2),
    (238, "VectorMaxUnsigned32Expr", "vmaxuw", "laneMaxUnsigned", 4),
    (241, "VectorMinSigned8Expr", "vminsb", "laneMinSigned", 1),
    (242, "VectorMinSigned16Expr", "vminsh", "laneMinSigned", 2),
    (243, "VectorMinSigned32Expr", "vminsw", "laneMinSigned", 4),
    (244, "VectorMinUnsigned8Expr", "vminub", "laneMinUnsigned", 1),
    (245, "VectorMinUnsigned16Expr", "vminuh", "laneMinUnsigned", 2),
    (246, "VectorMinUnsigned32Expr", "vminuw", "laneMinUnsigned", 4),
    (279, "VectorRotateLeft8Expr", "vrlb", "laneRotateLeft", 1),
    (280, "VectorRotateLeft16Expr", "vrlh", "laneRotateLeft", 2),
    (281, "VectorRotateLeft32Expr", "vrlw", "laneRotateLeft", 4),
    (284, "VectorShiftLeft8Expr", "vslb", "laneShiftLeft", 1),
    (286, "VectorShiftLeft16Expr", "vslh", "laneShiftLeft", 2),
    (288, "VectorShiftLeft32Expr", "vslw", "laneShiftLeft", 4),
    (296, "VectorShiftRightSigned8Expr", "vsrab", "laneShiftRightSigned", 1),
    (297, "VectorShiftRightSigned16Expr", "vsrah", "laneShiftRightSigned", 2),
    (298, "VectorShiftRightSigned32Expr", "vsraw", "laneShiftRightSigned", 4),
    (299, "VectorShiftRight8Expr", "vsrb", "laneShiftRight", 1),
    (300, "VectorShiftRight16Expr", "vsrh", "laneShiftRight", 2),
    (302, "VectorShiftRight32Expr", "vsrw", "laneShiftRight", 4),
    (303, "VectorSubCarryUnsigned32Expr", "vsubcuw", "laneSubCarry", 4),
    (304, "VectorSubSaturateSigned8Expr", "vsubsbs", "laneSubSaturateSigned", 1),
    (305, "VectorSubSaturateSigned16Expr", "vsubshs", "laneSubSaturateSigned", 2),
    (306, "VectorSubSaturateSigned32Expr", "vsubsws", "laneSubSaturateSigned", 4),
    (307, "VectorSub8Expr", "vsububm", "laneSub", 1),
    (308, "VectorSubSaturateUnsigned8Expr", "vsububs", "laneSubSaturateUnsigned", 1),
    (309, "VectorSub16Expr", "vsubuhm", "laneSub", 2),
    (310, "VectorSubSaturateUnsigned16Expr", "vsubuhs", "laneSubSaturateUnsigned", 2),
    (311, "VectorSub32Expr", "vsubuwm", "laneSub", 4),
    (312, "VectorSubSaturateUnsigned32Expr", "vsubuws", "laneSubSaturateUnsigned", 4),
]

# The whole-register operations and the rest, each with its value.
OTHERS = [
    (216, "VectorAndExpr", "vand", "ab", "IRValue{A.low & B.low, A.high & B.high}"),
    (217, "VectorAndComplementExpr", "vandc", "ab", "IRValue{A.low & ~B.low, A.high & ~B.high}"),
    (268, "VectorNorExpr", "vnor", "ab", "IRValue{~(A.low | B.low), ~(A.high | B.high)}"),
    (269, "VectorOrExpr", "vor", "ab", "IRValue{A.low | B.low, A.high | B.high}"),
    (322, "VectorXorExpr", "vxor", "ab", "IRValue{A.low ^ B.low, A.high ^ B.high}"),
    (239, "VectorMulHighAddSigned16SaturateExpr", "vmhaddshs", "abc", "vectorMulHighAdd(A, B, C, false)"),
    (240, "VectorMulHighRoundAddSigned16SaturateExpr", "vmhraddshs", "abc", "vectorMulHighAdd(A, B, C, true)"),
    (247, "VectorMulLowAdd16Expr", "vmladduhm", "abc", "vectorMulLowAdd(A, B, C)"),
    (248, "VectorMergeHigh8Expr", "vmrghb", "ab", "vectorMerge(A, B, 1, false)"),
    (249, "VectorMergeHigh16Expr", "vmrghh", "ab", "vectorMerge(A, B, 2, false)"),
    (250, "VectorMergeHigh32Expr", "vmrghw", "ab", "vectorMerge(A, B, 4, false)"),
    (251, "VectorMergeLow8Expr", "vmrglb", "ab", "vectorMerge(A, B, 1, true)"),
    (252, "VectorMergeLow16Expr", "vmrglh", "ab", "vectorMerge(A, B, 2, true)"),
    (253, "VectorMergeLow32Expr", "vmrglw", "ab", "vectorMerge(A, B, 4, true)"),
    # Multiply-sums: the width of a and b's lanes, whether a and b are signed, whether the sum
    # is clamped (to the range of a's signedness).
    (254, "VectorMulSumMixed8Expr", "vmsummbm", "abc", "vectorMulSum(A, B, C, 1, true, false, false)"),
    (255, "VectorMulSumSigned16Expr", "vmsumshm", "abc", "vectorMulSum(A, B, C, 2, true, true, false)"),
    (256, "VectorMulSumSigned16SaturateExpr", "vmsumshs", "abc", "vectorMulSum(A, B, C, 2, true, true, true)"),
    (257, "VectorMulSumUnsigned8Expr", "vmsumubm", "abc", "vectorMulSum(A, B, C, 1, false, false, false)"),
    (258, "VectorMulSumUnsigned16Expr", "vmsumuhm", "abc", "vectorMulSum(A, B, C, 2, false, false, false)"),
    (259, "VectorMulSumUnsigned16SaturateExpr", "vmsumuhs", "abc", "vectorMulSum(A, B, C, 2, false, false, true)"),
    # Multiplies of the even or odd lanes: width, odd, signed.
    (260, "VectorMulEvenSigned8Expr", "vmulesb", "ab", "vectorMulHalves(A, B, 1, false, true)"),
    (261, "VectorMulEvenSigned16Expr", "vmulesh", "ab", "vectorMulHalves(A, B, 2, false, true)"),
    (262, "VectorMulEvenUnsigned8Expr", "vmuleub", "ab", "vectorMulHalves(A, B, 1, false, false)"),
    (263, "VectorMulEvenUnsigned16Expr", "vmuleuh", "ab", "vectorMulHalves(A, B, 2, false, false)"),
    (264, "VectorMulOddSigned8Expr", "vmulosb", "ab", "vectorMulHalves(A, B, 1, true, true)"),
    (265, "VectorMulOddSigned16Expr", "vmulosh", "ab", "vectorMulHalves(A, B, 2, true, true)"),
    (266, "VectorMulOddUnsigned8Expr", "vmuloub", "ab", "vectorMulHalves(A, B, 1, true, false)"),
    (267, "VectorMulOddUnsigned16Expr", "vmulouh", "ab", "vectorMulHalves(A, B, 2, true, false)"),
    (270, "VectorPermuteExpr", "vperm", "abc", "vectorPermute(A, B, C)"),
    # Packs: the source lane width and the mode.
    (271, "VectorPackSigned16SaturateExpr", "vpkshss", "ab", "vectorPack(A, B, 2, PackMode::SIGNED)"),
    (272, "VectorPackSigned16SaturateUnsignedExpr", "vpkshus", "ab", "vectorPack(A, B, 2, PackMode::SIGNED_TO_UNSIGNED)"),
    (273, "VectorPackSigned32SaturateExpr", "vpkswss", "ab", "vectorPack(A, B, 4, PackMode::SIGNED)"),
    (274, "VectorPackSigned32SaturateUnsignedExpr", "vpkswus", "ab", "vectorPack(A, B, 4, PackMode::SIGNED_TO_UNSIGNED)"),
    (275, "VectorPack16Expr", "vpkuhum", "ab", "vectorPack(A, B, 2, PackMode::MODULO)"),
    (276, "VectorPackUnsigned16SaturateExpr", "vpkuhus", "ab", "vectorPack(A, B, 2, PackMode::UNSIGNED)"),
    (277, "VectorPack32Expr", "vpkuwum", "ab", "vectorPack(A, B, 4, PackMode::MODULO)"),
    (278, "VectorPackUnsigned32SaturateExpr", "vpkuwus", "ab", "vectorPack(A, B, 4, PackMode::UNSIGNED)"),
    (282, "VectorSelectExpr", "vsel", "abc", "IRValue{(A.low & ~C.low) | (B.low & C.low), (A.high & ~C.high) | (B.high & C.high)}"),
    (283, "VectorShiftLeftBitsExpr", "vsl", "ab", "vectorShiftBits(A, B, true)"),
    (285, "VectorShiftLeftDoubleOctetsImmExpr", "vsldoi", "abk", "vectorShiftLeftDouble(A, B, k)"),
    (287, "VectorShiftLeftOctetsExpr", "vslo", "ab", "vectorShiftOctets(A, B, true)"),
    (289, "VectorSplat8Expr", "vspltb", "ak", "vectorSplat(A, 1, k)"),
    (290, "VectorSplat16Expr", "vsplth", "ak", "vectorSplat(A, 2, k)"),
    (291, "VectorSplatImm8Expr", "vspltisb", "k", "vectorSplatImmediate(1, k)"),
    (292, "VectorSplatImm16Expr", "vspltish", "k", "vectorSplatImmediate(2, k)"),
    (293, "VectorSplatImm32Expr", "vspltisw", "k", "vectorSplatImmediate(4, k)"),
    (294, "VectorSplat32Expr", "vspltw", "ak", "vectorSplat(A, 4, k)"),
    (295, "VectorShiftRightBitsExpr", "vsr", "ab", "vectorShiftBits(A, B, false)"),
    (301, "VectorShiftRightOctetsExpr", "vsro", "ab", "vectorShiftOctets(A, B, false)"),
    (313, "VectorSumSigned32SaturateExpr", "vsumsws", "ab", "vectorSumAcross(A, B)"),
    (314, "VectorSum2Signed32SaturateExpr", "vsum2sws", "ab", "vectorSumPairs(A, B)"),
    (315, "VectorSum4Signed8SaturateExpr", "vsum4sbs", "ab", "vectorSumQuarters(A, B, 1, true)"),
    (316, "VectorSum4Signed16SaturateExpr", "vsum4shs", "ab", "vectorSumQuarters(A, B, 2, true)"),
    (317, "VectorSum4Unsigned8SaturateExpr", "vsum4ubs", "ab", "vectorSumQuarters(A, B, 1, false)"),
    (318, "VectorUnpackHighSigned8Expr", "vupkhsb", "a", "vectorUnpack(A, 1, false)"),
    (319, "VectorUnpackHighSigned16Expr", "vupkhsh", "a", "vectorUnpack(A, 2, false)"),
    (320, "VectorUnpackLowSigned8Expr", "vupklsb", "a", "vectorUnpack(A, 1, true)"),
    (321, "VectorUnpackLowSigned16Expr", "vupklsh", "a", "vectorUnpack(A, 2, true)"),
]
ALL = [(t, n, i, "ab", lanes(o, w)) for t, n, i, o, w in LANEWISE] + OTHERS
for type_, name, instruction, shape, value in sorted(ALL):
    altivec(name, type_, instruction, shape, value)
