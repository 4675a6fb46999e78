"""The SSE classes lowered by rewrites of their own (beyond the one-to-one ones the rows name
with becomes=), and the byte reversal of a 128-bit value in memory order: their rows gain a
rewrite operation here, after the families that define them, and reach no generator."""

from nodes import lowered

lowered([
    # One permute each: the shuffles, the quadword unpacks, the reversal of loaded bytes.
    "SseShufpsExpr", "SsePshufdExpr", "SsePshuflwExpr", "SsePshufhwExpr", "SseShufpdExpr",
    "SsePunpcklqdqExpr", "SseUnpcklpdExpr", "SsePunpckhqdqExpr", "SseUnpckhpdExpr", "VectorShuffleExpr",
    # Shifts by an immediate, by a register and by whole bytes.
    "SsePsllwImmExpr", "SsePsrlwImmExpr", "SsePsrawImmExpr", "SsePslldImmExpr", "SsePsrldImmExpr",
    "SsePsradImmExpr", "SsePsllqImmExpr", "SsePsrlqImmExpr", "SsePslldqExpr", "SsePsrldqExpr",
    "SsePsllwExpr", "SsePsrlwExpr", "SsePsrawExpr", "SsePslldExpr", "SsePsrldExpr", "SsePsradExpr",
    "SsePsllqExpr", "SsePsrlqExpr",
    # Integer multiplies, sums, 64-bit additions, word moves and sign masks.
    "SsePmullwExpr", "SsePmulhwExpr", "SsePmulhuwExpr", "SsePmaddwdExpr", "SsePmuludqExpr", "SsePsadbwExpr",
    "SsePaddqExpr", "SsePsubqExpr", "SsePinsrwExpr", "SsePextrwExpr", "SseMovmskpsExpr", "SseMovmskpdExpr",
    "SsePmovmskbExpr",
    # Floating-point arithmetic, scalarised (the catalogue-only classes like their twins).
    "SseAddpsExpr", "SseSubpsExpr", "SseMulpsExpr", "SseDivpsExpr", "SseSqrtpsExpr", "SseRcppsExpr",
    "SseRsqrtpsExpr", "SseRcpssExpr", "SseRsqrtssExpr", "SseSqrtpdExpr", "SseAddssExpr", "SseSubssExpr",
    "SseMulssExpr", "SseDivssExpr", "SseSqrtssExpr", "SseAddpdExpr", "SseSubpdExpr", "SseMulpdExpr", "SseDivpdExpr",
    "SseAddsdExpr", "SseSubsdExpr", "SseMulsdExpr", "SseDivsdExpr", "SseSqrtsdExpr",
    # Compares, ordered compares, minimum and maximum.
    "SseCmppsExpr", "SseCmppdExpr", "SseCmpssExpr", "SseCmpsdExpr", "SseComissExpr", "SseComisdExpr",
    "SseUcomissExpr", "SseUcomisdExpr", "SseMinpsExpr", "SseMaxpsExpr", "SseMinpdExpr", "SseMaxpdExpr",
    "SseMinssExpr", "SseMaxssExpr", "SseMinsdExpr", "SseMaxsdExpr",
    # Conversions.
    "SseCvtss2siExpr", "SseCvttss2siExpr", "SseCvtsd2siExpr", "SseCvttsd2siExpr", "SseConvertSingleToInt32BExpr",
    "SseConvertSingleToInt32TruncateBExpr", "SseCvtps2piExpr", "SseCvttps2piExpr", "SseConvertDoubleToInt32BExpr",
    "SseConvertDoubleToInt32TruncateBExpr", "SseCvtpd2piExpr", "SseCvttpd2piExpr", "SseConvertInt32ToSingleExpr",
    "SseConvertInt32ToSingleMergeExpr", "SseConvertInt32ToDoubleExpr", "SseConvertInt32ToDoubleBExpr",
    "SseConvertInt32ToSingleMergeBExpr", "SseConvertInt32ToDoubleMergeExpr", "SseCvtps2pdExpr", "SseCvtpd2psExpr",
    "SseCvtsd2ssExpr", "SseCvtss2sdExpr",
])
