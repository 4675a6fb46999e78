"""The vector classes the x86 front end builds for its XMM registers: an XMM register kept as
a vector and a separate double in lane 0 is read back as the vector with that lane
replaced."""

from nodes import SHARED, row

# The vector with the double lane chosen by the immediate (0 or 1) replaced by the value.
row("VectorInsertDoubleExpr", "Expression", 462, 2, 5, "vector value", "lane", SHARED, "vec",
    value="insertLane64(A, b, k)")
