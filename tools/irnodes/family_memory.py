"""Subject memory: the loads (plain and byte-reversed), each asking load forwarding for an
earlier value of its bytes before it makes a node, and the 128-bit vector store."""

from nodes import NEW, hook, row

# Plain loads: the address and a displacement. Byte-reversed loads (offset): the
# displacement is added into the address first and the load keeps no immediate.
LOAD = "load fault list forward"
row("Load64Expr", "LoadExpr", 89, 1, 3, "address", "displacement", NEW, LOAD, mask="load", value=("load", 8, "plain"),
    generator=("MemoryGenerates", "doublewordAccess<ppcLd, ppcLdx, 0>"))
row("Load32Expr", "LoadExpr", 89, 1, 2, "address", "displacement", NEW, LOAD, mask="load", value=("load", 4, "plain"),
    generator=("MemoryGenerates", "displacementAccess<ppcLwz, 0>"))
row("Load16Expr", "LoadExpr", 89, 1, 1, "address", "displacement", NEW, LOAD, mask="load", value=("load", 2, "plain"),
    generator=("MemoryGenerates", "displacementAccess<ppcLhz, 0>"))
row("Load8Expr", "LoadExpr", 89, 1, 0, "address", "displacement", NEW, LOAD, mask="load", value=("load", 1, "plain"),
    generator=("MemoryGenerates", "displacementAccess<ppcLbz, 0>"))
row("Load32SignedExpr", "LoadExpr", 89, 0, 2, "address", "displacement", NEW, LOAD, mask="load",
    value=("load", 4, "plain"), generator=("MemoryGenerates", "doublewordAccess<ppcLwa, ppcLwax, 0>"))
row("Load16SignedExpr", "LoadExpr", 89, 0, 1, "address", "displacement", NEW, LOAD, mask="load",
    value=("load", 2, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcLha, 0>"))
row("Load8SignedExpr", "LoadExpr", 89, 0, 0, "address", "displacement", NEW, LOAD, mask="load",
    value=("load", 1, "plain"), generator=("MemoryGenerates", "loadByteSigned"))
row("LoadSingleExpr", "LoadExpr", 94, 3, 2, "address", "displacement", NEW, LOAD + " fp", mask="load",
    value=("load", 4, "single"), builders=[("createLoadSingleExprAlt", (0,))],
    generator=("MemoryGenerates", "displacementAccess<ppcLfs, 0>"))
row("LoadDoubleExpr", "LoadExpr", 94, 4, 3, "address", "displacement", NEW, LOAD + " fp", mask="load",
    value=("load", 8, "plain"), generator=("MemoryGenerates", "displacementAccess<ppcLfd, 0>"))

REVERSED = LOAD + " offset"
row("Load64ByteReversedExpr", "LoadExpr", 155, 1, 3, "address", "", NEW, REVERSED, mask="load",
    value=("load", 8, "reversed"), generator=("ReversedMemoryGenerates", "load64Reversed"))
row("Load32ByteReversedExpr", "LoadExpr", 155, 1, 2, "address", "", NEW, REVERSED, mask="load",
    value=("load", 4, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcLwbrx, 0>"))
row("Load16ByteReversedExpr", "LoadExpr", 155, 1, 1, "address", "", NEW, REVERSED, mask="load",
    value=("load", 2, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcLhbrx, 0>"))
row("Load32SignedByteReversedExpr", "LoadExpr", 155, 0, 2, "address", "", NEW, REVERSED, mask="load",
    value=("load", 4, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcLwbrx, 0, ppcExtsw>"))
row("Load16SignedByteReversedExpr", "LoadExpr", 155, 0, 1, "address", "", NEW, REVERSED, mask="load",
    value=("load", 2, "reversed"), generator=("ReversedMemoryGenerates", "reversedAccess<ppcLhbrx, 0, ppcExtsh>"))
row("LoadSingleByteReversedExpr", "LoadExpr", 156, 3, 2, "address", "", NEW, REVERSED + " fp", mask="load",
    value=("load", 4, "singleReversed"), generator=("ReversedMemoryGenerates", "loadFloatReversed<false>"))
row("LoadDoubleByteReversedExpr", "LoadExpr", 156, 4, 3, "address", "", NEW, REVERSED + " fp", mask="load",
    value=("load", 8, "reversed"), generator=("ReversedMemoryGenerates", "loadFloatReversed<true>"))

# The 128-bit vector store: not pruning earlier stores; the reversed builder stores the
# value's 16 bytes in reverse order.
row("StoreVectorDest", "StoreDest", 176, 2, 5, "address value", "displacement", NEW, "store fault list live",
    value=("store", 16, "vector"),
    builders=[("createStoreVectorDest", (0, 1)), hook("createStoreVectorDestReversed")],
    generator=("ReversedMemoryGenerates", "storeVectorViaStack"))
