"""The SSE classes lowered by rewrites of their own (beyond the one-to-one ones the rows name
with becomes=), and the byte reversal of a 128-bit value in memory order: their rows gain a
rewrite operation here, after the families that define them."""

from nodes import ROWS

LOWERED = [
    # One permute each: the shuffles, the quadword unpacks, the reversal of loaded bytes.
    "SseShufpsExpr", "SsePshufdExpr", "SsePshuflwExpr", "SsePshufhwExpr", "SseShufpdExpr",
    "SsePunpcklqdqExpr", "SseUnpcklpdExpr", "SsePunpckhqdqExpr", "SseUnpckhpdExpr", "VectorShuffleExpr",
    # Shifts by an immediate, by a register and by whole bytes.
    "SsePsllwImmExpr", "SsePsrlwImmExpr", "SsePsrawImmExpr", "SsePslldImmExpr", "SsePsrldImmExpr",
    "SsePsradImmExpr", "SsePsllqImmExpr", "SsePsrlqImmExpr", "SsePslldqExpr", "SsePsrldqExpr",
    "SsePsllwExpr", "SsePsrlwExpr", "SsePsrawExpr", "SsePslldExpr", "SsePsrldExpr", "SsePsradExpr",
    "SsePsllqExpr", "SsePsrlqExpr",
]

_BY_NAME = {r["name"]: r for r in ROWS}
for _name in LOWERED:
    _BY_NAME[_name]["overrides"].append("void rewrite()")
