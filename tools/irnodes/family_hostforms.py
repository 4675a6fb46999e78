"""Classes that only the back end knows: the register-indexed loads and stores, the plain
floating-point copies, the copy of the thread-context register and the move of a general
register into a floating-point register. No builder makes them; their code is the back
end's, and the reference evaluator has no value for them."""

from nodes import NEW, row

# Loads of address + index, and stores of the value at address + index, each the one indexed
# instruction (MemoryGenerates) but the sign-extended byte load's two.
for name, kind, size, extras, generate in [
        ("Load8IndexedExpr", 1, 0, "", "indexedAccess<ppcLbzx, 0>"),
        ("Load8SignedIndexedExpr", 0, 0, "", "loadByteSignedIndexed"),
        ("Load16SignedIndexedExpr", 0, 1, "", "indexedAccess<ppcLhax, 0>"),
        ("Load32IndexedExpr", 1, 2, "", "indexedAccess<ppcLwzx, 0>"),
        ("Load64IndexedExpr", 1, 3, "", "indexedAccess<ppcLdx, 0>"),
        ("LoadSingleIndexedExpr", 3, 2, " fp", "indexedAccess<ppcLfsx, 0>"),
        ("LoadDoubleIndexedExpr", 4, 3, " fp", "indexedAccess<ppcLfdx, 0>")]:
    row(name, "LoadExpr", 88, kind, size, "address index", "", NEW, "load list" + extras, mask="load", value="none",
        builders=[], generator=("MemoryGenerates", generate))
for name, kind, size, extras, generate in [
        ("Store8IndexedDest", 2, 0, "", "indexedAccess<ppcStbx, 3>"),
        ("Store16IndexedDest", 2, 1, "", "indexedAccess<ppcSthx, 3>"),
        ("Store32IndexedDest", 2, 2, "", "indexedAccess<ppcStwx, 3>"),
        ("Store64IndexedDest", 2, 3, "", "indexedAccess<ppcStdx, 3>"),
        ("StoreSingleIndexedDest", 3, 2, " fp", "indexedAccess<ppcStfsx, 3>"),
        ("StoreDoubleIndexedDest", 4, 3, " fp", "indexedAccess<ppcStfdx, 3>")]:
    row(name, "StoreDest", 166, kind, size, "address index value", "", NEW, "store list live" + extras, value="none",
        builders=[], generator=("MemoryGenerates", generate))

# Register copies and moves.
row("CopyDoubleExpr", "Expression", 68, 4, 3, "x", "", NEW, "fp", value="a", builders=[],
    generator=("FloatGenerates", "floatMove"))
row("CopySingleExpr", "Expression", 68, 3, 2, "x", "", NEW, "fp", value="a", builders=[],
    generator=("FloatGenerates", "floatMove"))
row("CopyFromR4Expr", "Expression", 189, 2, 3, "", "", NEW, value="none", builders=[],
    generator=("SpillCopyGenerates", "copyFromR4"))
row("MoveGprToFprExpr", "Expression", 73, 4, 3, "a", "", NEW, "fp", value="a", builders=[],
    generator=("ReversedMemoryGenerates", "moveGprToFpr"))
