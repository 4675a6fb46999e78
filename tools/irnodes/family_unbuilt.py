"""Classes no builder or rewrite makes: the back end still has their code (the halfword and
word byte reversals, the 64-bit negation, high multiplies and equalities), or reports that
it has none (the 64-bit remainders, byte reversal, immediate subtract and multiply). Their
types are those of the 32-bit classes they stand beside; the byte reversals have types of
their own (702 and 703, above the vector and SSE numbers)."""

from nodes import NEW, UNIMPLEMENTED_64, row

row("ByteSwap32Expr", "Expression", 702, 1, 2, "a", "", NEW, value="__builtin_bswap32(u32(a))", builders=[],
    generator=("ShiftGenerates", "byteSwapWord"))
row("ByteSwap16Expr", "Expression", 703, 1, 2, "a", "", NEW,
    value="zx32((rotl32(a, 8) & ~0xFFull) | (rotl32(a, 24) & 0xFF))", builders=[],
    generator=("ShiftGenerates", "byteSwapHalfword"))
row("Neg64Expr", "Expression", 144, 2, 3, "a", "", NEW, value="0 - a", builders=[],
    generator=("Integer64Generates", "plantNegate"))
row("MulHighSigned64Expr", "Expression", 137, 0, 3, "a b", "", NEW,
    value="static_cast<std::uint64_t>(static_cast<__int128>(s64(a)) * s64(b) >> 64)", builders=[],
    generator=("Integer64Generates", "multiplyHighSigned"))
row("MulHighUnsigned64Expr", "Expression", 137, 1, 3, "a b", "", NEW,
    value="static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b >> 64)", builders=[],
    generator=("Integer64Generates", "multiplyHighUnsigned"))
row("Eq64Expr", "Expression", 74, 2, 3, "a b", "", NEW, mask="truth", value="a == b", builders=[],
    generator=("Compare64Generates", "equal"))
row("Compare64Expr", "Expression", 76, 2, 3, "a", "k", NEW, mask="truth", value="a == sx32(k)", builders=[],
    generator=("Compare64Generates", "equalImmediate"))
for name, type_, kind, operands, imms in [("ModSigned64Expr", 134, 0, "a b", ""), ("ModUnsigned64Expr", 134, 1, "a b", ""),
                                          ("ByteSwap64Expr", 702, 2, "a", ""), ("Sub64ImmExpr", 181, 2, "a", "k"),
                                          ("Mul64ImmExpr", 138, 2, "a", "k")]:
    row(name, "Expression", type_, kind, 3, operands, imms, NEW, value="none", builders=[], generator=UNIMPLEMENTED_64)
