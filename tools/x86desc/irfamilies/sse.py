"""The SSE and SSE2 floating-point instructions, their moves, MXCSR, the fences, CLFLUSH and
MOVNTI: each builder is one call of the shared operand shapes with its switch, how its
memory source is read and its node (src/irConstructor/Sx86/X86SseBuilders.h)."""

HEADER = "irConstructor/Sx86/X86SseBuilders.h"

SSE, SSE2 = "SSE_ENABLED", "SSE2_ENABLED"
P, U, D, S, L32, L64 = ("irsse::Source::" + s for s in ("PACKED", "UNALIGNED", "DOUBLE", "SINGLE", "LOW32", "LOW64"))


def _node(name):
    return "&GenericExpressionInterface::create%sExpr" % name


# Builder: (switch, memory source, node) of XMM reg := node(reg, source), under the SSE unit.
_BINARY = {
    "irAddss": (SSE, S, "&buildScalarAddSingle"), "irSubss": (SSE, S, "&buildScalarSubSingle"),
    "irMulss": (SSE, S, "&buildScalarMulSingle"), "irDivss": (SSE, S, "&buildScalarDivSingle"),
    "irMinss": (SSE, L32, _node("SseMinss")), "irMaxss": (SSE, L32, _node("SseMaxss")),
    "irSqrtss": (SSE, L32, "&buildScalarSqrtSingle"), "irRsqrtss": (SSE, L32, "&irsse::reciprocalRootScalar"),
    "irRcpss": (SSE, L32, "&irsse::reciprocalScalar"), "irCvtss2sd": (SSE2, S, _node("SseCvtss2sd")),
    "irAddsd": (SSE2, D, "&buildScalarAddDoubleInsert"), "irSubsd": (SSE2, D, "&buildScalarSubDoubleInsert"),
    "irMulsd": (SSE2, D, "&buildScalarMulDoubleInsert"), "irDivsd": (SSE2, D, "&buildScalarDivDoubleInsert"),
    "irMaxsd": (SSE2, D, "&buildScalarMaxDoubleInsert"), "irMinsd": (SSE2, D, _node("SseMinsd")),
    "irSqrtsd": (SSE2, D, "&buildScalarSqrtDoubleInsert"), "irCvtsd2ss": (SSE2, D, _node("SseCvtsd2ss")),
    "irAddps": (SSE, P, _node("SseAddps")), "irSubps": (SSE, P, _node("SseSubps")),
    "irMulps": (SSE, P, _node("SseMulps")), "irDivps": (SSE, P, _node("SseDivps")),
    "irMinps": (SSE, P, _node("SseMinps")), "irMaxps": (SSE, P, _node("SseMaxps")),
    "irAndps": (SSE, P, _node("SseAndps")), "irAndnps": (SSE, P, _node("SseAndnps")),
    "irOrps": (SSE, P, _node("SseOrps")), "irXorps": (SSE, P, _node("SseXorps")),
    "irAddpd": (SSE2, P, "&buildPackedAddDouble"), "irSubpd": (SSE2, P, "&buildPackedSubDouble"),
    "irMulpd": (SSE2, P, "&buildPackedMulDouble"), "irDivpd": (SSE2, P, "&buildPackedDivDouble"),
    "irMinpd": (SSE2, P, _node("SseMinpd")), "irMaxpd": (SSE2, P, _node("SseMaxpd")),
    "irAndpd": (SSE2, P, _node("SseAndpd")), "irAndnpd": (SSE2, P, _node("SseAndnpd")),
    "irOrpd": (SSE2, P, _node("SseOrpd")), "irXorpd": (SSE2, P, _node("SseXorpd")),
}
# The same without the SSE unit: the unpacks.
_REARRANGING = {
    "irUnpcklps": (SSE, P, _node("SseUnpcklps")), "irUnpckhps": (SSE, P, _node("SseUnpckhps")),
    "irUnpcklpd": (SSE2, P, "&buildUnpackLowDouble"), "irUnpckhpd": (SSE2, P, _node("SseUnpckhpd")),
}
# XMM reg := node(source).
_UNARY = {
    "irSqrtps": (SSE, P, "SseSqrtps"), "irRsqrtps": (SSE, P, "SseRsqrtps"), "irRcpps": (SSE, P, "SseRcpps"),
    "irSqrtpd": (SSE2, P, "SseSqrtpd"), "irCvtdq2ps": (SSE2, P, "SseConvertInt32ToSingle"),
    "irCvtps2dq": (SSE2, P, "SseConvertSingleToInt32B"), "irCvttps2dq": (SSE2, P, "SseConvertSingleToInt32TruncateB"),
    "irCvtdq2pd": (SSE2, L64, "SseConvertInt32ToDoubleB"), "irCvtpd2dq": (SSE2, P, "SseConvertDoubleToInt32B"),
    "irCvttpd2dq": (SSE2, P, "SseConvertDoubleToInt32TruncateB"), "irCvtps2pd": (SSE2, L64, "SseCvtps2pd"),
    "irCvtpd2ps": (SSE2, P, "SseCvtpd2ps"),
}
# The immediate forms: (switch, source, node, unit, immediate mask).
_IMMEDIATE = {
    "irCmpss": (SSE, L32, "SseCmpss", True, 7), "irCmpsd": (SSE2, D, "SseCmpsd", True, 7),
    "irCmpps": (SSE, P, "SseCmpps", True, 7), "irCmppd": (SSE2, P, "SseCmppd", True, 7),
    "irShufps": (SSE, P, "SseShufps", False, 0xFF), "irShufpd": (SSE2, P, "SseShufpd", False, 0xFF),
}
# COMIS and UCOMIS differ only in the invalid-operation exception, which nothing raises:
# one node each for both.
_FLAGS = {
    "irComiss": (SSE, L32, _node("SseComiss")), "irUcomiss": (SSE, L32, _node("SseComiss")),
    "irComisd": (SSE2, D, _node("SseComisd")), "irUcomisd": (SSE2, D, _node("SseComisd")),
}
_TO_GENERAL = {
    "irCvtss2si": (SSE, L32, "SseCvtss2si"), "irCvttss2si": (SSE, L32, "SseCvttss2si"),
    "irCvtsd2si": (SSE2, L64, "SseCvtsd2si"), "irCvttsd2si": (SSE2, L64, "SseCvttsd2si"),
}
_TO_MMX = {
    "irCvtps2pi": (SSE, L64, "SseCvtps2pi"), "irCvttps2pi": (SSE, L64, "SseCvttps2pi"),
    "irCvtpd2pi": (SSE2, P, "SseCvtpd2pi"), "irCvttpd2pi": (SSE2, P, "SseCvttpd2pi"),
}
_MASKS = {"irMovmskps": (SSE, "SseMovmskps"), "irMovmskpd": (SSE2, "SseMovmskpd"),
          "irPmovmskb_GdUdq": (SSE2, "SsePmovmskb")}
# Moves of whole registers: (switch, how memory is accessed).
_MOVE_IN = {
    "irMovups_VpsWps": (SSE, U), "irMovupd_VpdWpd": (SSE2, U), "irMovdqu_VdqWdq": (SSE, U),
    "irMovaps_VpsWps": (SSE, P), "irMovapd_VpdWpd": (SSE2, P), "irMovdqa_VdqWdq": (SSE2, P),
}
_MOVE_OUT = {
    "irMovups_WpsVps": (SSE, U, False), "irMovupd_WpdVpd": (SSE2, U, False), "irMovdqu_WdqVdq": (SSE, U, False),
    "irMovaps_WpsVps": (SSE, P, False), "irMovapd_WpdVpd": (SSE2, P, False), "irMovdqa_WdqVdq": (SSE2, P, False),
    # MOVNTPS is an SSE instruction: its switch is SSE's.
    "irMovntps": (SSE, P, True), "irMovntpd": (SSE2, P, True), "irMovntdq": (SSE2, P, True),
}
_FIXED = {
    "irLdmxcsr": "irsse::loadMxcsr(this, handler);",
    "irStmxcsr": "irsse::storeMxcsr(this, handler);",
    "irFxsave": "irsse::saveState(this, handler);",
    "irFxrstor": "irsse::restoreState(this, handler);",
    "irMaskmovdqu": "irsse::maskedStore(this, handler, SSE2_ENABLED);",
    "irSfence": "irsse::fence(this, handler, true, 0);",
    "irLfence": "irsse::fence(this, handler, true, 1);",
    "irMfence": "irsse::fence(this, handler, SSE2_ENABLED, 2);",
    "irClflush": "irsse::flushLine(this, handler);",
    "irMovnti": "irsse::storeNonTemporal32(this, handler, SSE2_ENABLED);",
    "irMovss_VssWss": "irsse::moveLowIn(this, handler, SSE_ENABLED, 32);",
    "irMovss_WssVss": "irsse::moveLowOut(this, handler, SSE_ENABLED, 32);",
    "irMovsd_VsdWsd": "irsse::moveLowIn(this, handler, SSE2_ENABLED, 64);",
    "irMovsd_WsdVsd": "irsse::moveLowOut(this, handler, SSE2_ENABLED, 64);",
    "irMovq_VqWq": "irsse::moveQuadIn(this, handler, SSE2_ENABLED);",
    "irMovq_WqVq": "irsse::moveQuadOut(this, handler, SSE2_ENABLED);",
    "irMovlps_VqMq": "irsse::moveHalfIn(this, handler, SSE_ENABLED, 0, true);",
    "irMovlpd_VqMq": "irsse::moveHalfIn(this, handler, SSE2_ENABLED, 0, false);",
    "irMovhps_VqMq": "irsse::moveHalfIn(this, handler, SSE_ENABLED, 1, false);",
    "irMovhpd_VqMq": "irsse::moveHalfIn(this, handler, SSE2_ENABLED, 1, false);",
    "irMovlps_MqVq": "irsse::moveHalfOut(this, handler, SSE_ENABLED, 0);",
    "irMovlpd_MqVq": "irsse::moveHalfOut(this, handler, SSE2_ENABLED, 0);",
    "irMovhps_MqVq": "irsse::moveHalfOut(this, handler, SSE_ENABLED, 1);",
    "irMovhpd_MqVq": "irsse::moveHalfOut(this, handler, SSE2_ENABLED, 1);",
    "irMovd_VdEd": "irsse::moveDoublewordIn(this, handler, SSE2_ENABLED);",
    "irMovd_EdVd": "irsse::moveDoublewordOut(this, handler, SSE2_ENABLED);",
    "irMovq2dq": "irsse::moveFromMmx(this, handler, SSE2_ENABLED);",
    "irMovdq2q": "irsse::moveToMmx(this, handler, SSE2_ENABLED);",
    "irPinsrw_VdqEwIb": "irsse::insertWord(this, handler, SSE2_ENABLED);",
    "irPextrw_GdUdqIb": "irsse::extractWord(this, handler, SSE2_ENABLED);",
    "irPacksswb_VdqWdq": "irsse::binary(this, handler, SSE2_ENABLED, false, %s, %s);" % (P, _node("SsePacksswb")),
    "irCvtsi2ss": "irsse::convertFromGeneral(this, handler, SSE_ENABLED, %s);" % _node("SseConvertInt32ToSingleMergeB"),
    "irCvtsi2sd": "irsse::convertFromGeneral(this, handler, SSE2_ENABLED, &irsse::convertInt32ToDouble);",
    "irCvtpi2ps": "irsse::convertFromMmx(this, handler, SSE_ENABLED, true, &irsse::convertPairToSingles);",
    "irCvtpi2pd": "irsse::convertFromMmx(this, handler, SSE2_ENABLED, false, &irsse::convertPairToDoubles);",
}


def body(method, operand_class):
    if method in _BINARY or method in _REARRANGING:
        switch, source, node = _BINARY.get(method) or _REARRANGING[method]
        return "irsse::binary(this, handler, %s, %s, %s, %s);" % (
            switch, "true" if method in _BINARY else "false", source, node)
    if method in _UNARY:
        switch, source, node = _UNARY[method]
        return "irsse::unary(this, handler, %s, %s, %s);" % (switch, source, _node(node))
    if method in _IMMEDIATE:
        switch, source, node, unit, mask = _IMMEDIATE[method]
        return "irsse::binaryImmediate(this, handler, %s, %s, %s, %s, %d);" % (
            switch, "true" if unit else "false", source, _node(node), mask)
    if method in _FLAGS:
        return "irsse::compareToFlags(this, handler, %s, %s, %s);" % _FLAGS[method]
    if method in _TO_GENERAL:
        switch, source, node = _TO_GENERAL[method]
        return "irsse::convertToGeneral(this, handler, %s, %s, %s);" % (switch, source, _node(node))
    if method in _TO_MMX:
        switch, source, node = _TO_MMX[method]
        return "irsse::convertToMmx(this, handler, %s, %s, %s);" % (switch, source, _node(node))
    if method in _MASKS:
        switch, node = _MASKS[method]
        return "irsse::maskToGeneral(this, handler, %s, %s);" % (switch, _node(node))
    if method in _MOVE_IN:
        return "irsse::moveIn(this, handler, %s, %s);" % _MOVE_IN[method]
    if method in _MOVE_OUT:
        switch, target, memory_only = _MOVE_OUT[method]
        return "irsse::moveOut(this, handler, %s, %s, %s);" % (switch, target, "true" if memory_only else "false")
    return _FIXED.get(method)
