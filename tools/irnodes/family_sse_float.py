"""The SSE floating-point classes that work on the bits or the elements of XMM values as they
are: the bitwise operations and the single-element unpacks. Like the packed-integer classes
they are recorded as asked and each becomes one vector-unit class with the same operands;
operand a is the destination's old value, b the source. The exclusive ors of a value with
itself are the zero constant; XORPD with the sign of element 0 and ANDPD with all but that
sign, over a double inserted into element 0, work on the double itself (their hand-written
builders)."""

from nodes import EXCHANGED, SAME, SHARED, hook, row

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
