"""The rewrite pass's side of the catalogue: the classes that rewrite themselves before code
generation (their rows gain a rewrite operation here; the module runs after the families
that define them) and the classes the rewrites produce in place (no builders)."""

from nodes import NEW, ROWS, row

REWRITTEN = [
    # Loads and stores fold their displacements; byte-reversed float loads split.
    "Load8Expr", "Load8SignedExpr", "Load16Expr", "Load16SignedExpr", "Load32Expr", "LoadSingleExpr",
    "LoadDoubleExpr", "Store8Dest", "Store16Dest", "Store32Dest", "StoreSingleDest", "StoreDoubleDest",
    "LoadSingleByteReversedExpr", "LoadDoubleByteReversedExpr",
    # Register writes keep the 32-bit registers zero-extended; definitions take constants.
    "RegisterWriteCompareOperation", "X86RegisterDefinitionDest",
    # Arithmetic, and the lowering of the x86 divide through its result nodes.
    "ModSigned32Expr", "ModUnsigned32Expr", "Mul32ImmExpr", "Const32Expr", "Sub32Expr", "MultiResultNodeExpr",
    "And32Expr", "ShiftRight64ImmExpr", "ShiftRightSigned64ImmExpr", "RoundToSingleExpr",
    # Masks and shifts that one rotate instruction does.
    "Or32Expr", "ShiftRight32ImmExpr", "And32ImmExpr",
    # The integer compare-and-branches drop sign extensions a 32-bit compare cannot see and test
    # shifted values as masked ones.
    "OrNonZeroBranch", "OrZeroBranch", "AndBNonZeroBranch", "GeneralConditionBranch", "AndImmNonZeroBranch",
    "LtBranch", "LtImmBranch", "LeBranch", "LeImmBranch", "GeImmBranch", "GtImmBranch", "EqImmBranch", "NeImmBranch",
    "EqBranch", "NeBranch", "NonZeroBranch",
]
# The 32-bit compares become 64-bit compares; the back end reports reaching their code.
COMPARES_32 = ["Ne32Expr", "Ne32ImmExpr", "LtSigned32Expr", "LtUnsigned32Expr", "LeSigned32Expr", "LeUnsigned32Expr",
               "LtSigned32ImmExpr", "LtUnsigned32ImmExpr", "LeSigned32ImmExpr", "LeUnsigned32ImmExpr",
               "GtSigned32ImmExpr", "GtUnsigned32ImmExpr", "GeSigned32ImmExpr", "GeUnsigned32ImmExpr"]

_BY_NAME = {r["name"]: r for r in ROWS}
for _name in REWRITTEN + COMPARES_32:
    _BY_NAME[_name]["overrides"].append("void rewrite()")

# The 64-bit compares of the 32-bit ones: sign-extended operands, immediates sign-extended;
# their code is in Compare64Generates.
for name, type_, kind, operands, value, generate in [
        ("Ne64Expr", 143, 2, "a b", "a != b", "notEqual"),
        ("CompareNe64ImmExpr", 145, 2, "a", "a != sx32(k)", "notEqualImmediate"),
        ("CompareLtSigned64Expr", 131, 0, "a b", "s64(a) < s64(b)", "lessSigned"),
        ("CompareLtUnsigned64Expr", 131, 1, "a b", "a < b", "lessUnsigned"),
        ("CompareLeSigned64Expr", 85, 0, "a b", "s64(a) <= s64(b)", "lessOrEqualSigned"),
        ("CompareLeUnsigned64Expr", 85, 1, "a b", "a <= b", "lessOrEqualUnsigned"),
        ("CompareLtSigned64ImmExpr", 132, 0, "a", "s64(a) < s64(sx32(k))", "lessSignedImmediate"),
        ("CompareLtUnsigned64ImmExpr", 132, 1, "a", "a < sx32(k)", "lessUnsignedImmediate"),
        ("CompareLeSigned64ImmExpr", 86, 0, "a", "s64(a) <= s64(sx32(k))", "lessOrEqualSignedImmediate"),
        ("CompareLeUnsigned64ImmExpr", 86, 1, "a", "a <= sx32(k)", "lessOrEqualUnsignedImmediate"),
        ("CompareGtSigned64ImmExpr", 82, 0, "a", "s64(a) > s64(sx32(k))", "greaterSignedImmediate"),
        ("CompareGtUnsigned64ImmExpr", 82, 1, "a", "a > sx32(k)", "greaterUnsignedImmediate"),
        ("CompareGeSigned64ImmExpr", 81, 0, "a", "s64(a) >= s64(sx32(k))", "greaterOrEqualSignedImmediate"),
        ("CompareGeUnsigned64ImmExpr", 81, 1, "a", "a >= sx32(k)", "greaterOrEqualUnsignedImmediate")]:
    row(name, "Expression", type_, kind, 3, operands, "k" if len(operands.split()) == 1 else "", NEW, value=value,
        builders=[], generator=("Compare64Generates", generate))

row("SubFromImm32Expr", "Expression", 182, 2, 2, "b", "c", NEW, value="sx32(k) - a", builders=[],
    generator=("IntegerGenerates", "subtractFromImmediate"))
row("InsertBits64Expr", "Expression", 203, 2, 6, "base insert", "sh mb", NEW, value="insertBits64(a, b, k, k1)",
    builders=[], generator=("Integer64Generates", "insertBits"))
row("DivSigned64Expr", "Expression", 70, 0, 3, "a b", "", NEW, value="divd(a, b)", builders=[],
    generator=("Integer64Generates", "divide<&ppcDivd>"))
row("DivUnsigned64Expr", "Expression", 70, 1, 3, "a b", "", NEW, value="divdu(a, b)", builders=[],
    generator=("Integer64Generates", "divide<&ppcDivdu>"))
row("Mul64Expr", "Expression", 135, 2, 3, "a b", "", NEW, value="a * b", builders=[],
    generator=("Integer64Generates", "multiply"))
# The rotate-and-mask forms (bit 0 the most significant): an insert of x rotated left by sh
# into base under bits mb to me; x rotated left by sh under bits mb to me; x rotated left by
# sh in 64 bits with bits 0 to mb - 1 cleared.
row("Insert32Expr", "Expression", 204, 1, 2, "base x", "sh mb me", NEW, value="insert32(a, b, k, k1, k2)",
    builders=[], generator=("ShiftGenerates", "insert"))
row("RotateLeftAndMask32ImmExpr", "Expression", 205, 1, 2, "x", "sh mb me", NEW,
    value="rotateAndMask32(a, k, k1, k2)", builders=[], generator=("ShiftGenerates", "rotateLeftAndMask"))
row("RotateLeftAndClear64ImmExpr", "Expression", 202, 2, 6, "x", "sh mb", NEW, value="rotateAndClear64(a, k, k1)",
    builders=[], generator=("Integer64Generates", "rotateLeftAndClear"))
# A halfword load of register + register.
row("Load16IndexedExpr", "LoadExpr", 88, 1, 1, "a b", "", NEW, "load list", mask="load", value=("load", 2, "plain"),
    builders=[], generator=("MemoryGenerates", "indexedAccess<ppcLhzx, 0>"))
# A byte-reversed floating-point load split: the integer load into a stack slot, then the
# copy into a floating-point register.
row("SpillStoreExpr", "Expression", 368, 4, 3, "address", "", NEW, value="special", builders=[],
    words=["std::uint32_t stackSlotWord", "AbstractOperation* definitionLink"],
    generator=("SplitFloatLoadGenerates", "park"))
row("FloatCopyFmaExpr", "Expression", 370, 4, 3, "loaded", "", NEW, value="special", builders=[],
    generator=("SplitFloatLoadGenerates", "finish"))
