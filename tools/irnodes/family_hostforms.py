"""Classes that only the back end knows: the register-indexed loads and stores, the plain
floating-point copies, the copy of the thread-context register and the move of a general
register into a floating-point register. No builder makes them; their code is the back
end's, and the reference evaluator has no value for them."""

from nodes import NEW, row

# Loads of address + index, and stores of the value at address + index.
for name, kind, size, extras in [("Load8IndexedExpr", 1, 0, ""), ("Load8SignedIndexedExpr", 0, 0, ""),
                                 ("Load16SignedIndexedExpr", 0, 1, ""), ("Load32IndexedExpr", 1, 2, ""),
                                 ("Load64IndexedExpr", 1, 3, ""), ("LoadSingleIndexedExpr", 3, 2, " fp"),
                                 ("LoadDoubleIndexedExpr", 4, 3, " fp")]:
    row(name, "LoadExpr", 88, kind, size, "address index", "", NEW, "load list" + extras, mask="load", value="none",
        builders=[])
for name, kind, size, extras in [("Store8IndexedDest", 2, 0, ""), ("Store16IndexedDest", 2, 1, ""),
                                 ("Store32IndexedDest", 2, 2, ""), ("Store64IndexedDest", 2, 3, ""),
                                 ("StoreSingleIndexedDest", 3, 2, " fp"), ("StoreDoubleIndexedDest", 4, 3, " fp")]:
    row(name, "StoreDest", 166, kind, size, "address index value", "", NEW, "store list live" + extras, value="none",
        builders=[])

# Register copies and moves.
row("CopyDoubleExpr", "Expression", 68, 4, 3, "x", "", NEW, "fp", value="a", builders=[])
row("CopySingleExpr", "Expression", 68, 3, 2, "x", "", NEW, "fp", value="a", builders=[])
row("CopyFromR4Expr", "Expression", 189, 2, 3, "", "", NEW, value="none", builders=[])
row("MoveGprToFprExpr", "Expression", 73, 4, 3, "a", "", NEW, "fp", value="a", builders=[])
