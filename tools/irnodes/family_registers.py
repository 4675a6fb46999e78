"""Subject registers: the one read of each register per translation, the pending writes and
the definitions they turn into, the full barrier, vector constants and single rounding.
Their builders are the register operations of the folding interface; the reads, writes and
definitions are valued by the evaluator from the register file (value "special")."""

from nodes import CONSTANT, NEW, SHARED, own, row

REGISTER = ["std::uint32_t registerId"]
DEFINITION = ["std::uint32_t getRegID()", "Expression* getDefinitionExpr()", "void setDefinitionExpr(Expression* value)"]

# The register's value at block entry; data kind and size are the reader's.
row("RegisterReadExpr", "Expression", 366, 2, 2, "", "", NEW, value="special", builders=[],
    words=REGISTER, overrides=["std::uint32_t getRegID()"], generator=("RegisterNodeGenerates", "generateRead"))
# A write of a constant within 16 signed bits (the constant node is a class word) and a
# write of any value; both roots of liveness while pending.
row("RegisterWriteDest", "ResultDestination", 365, 2, 6, "", "", NEW, value="special", builders=[],
    words=REGISTER + ["Expression* constantValue"], overrides=DEFINITION,
    generator=("RegisterNodeGenerates", "generateConstantWrite"))
row("RegisterWriteCompareOperation", "ResultDestination", 363, 2, 6, "value", "", NEW, value="special",
    builders=[], words=REGISTER, overrides=DEFINITION, generator=("RegisterNodeGenerates", "generateWrite"))
# Definitions: what a register holds for precise state recovery; their own generate plants
# nothing.
DEFINITION_ONLY = ["std::uint32_t getRegID()", "Expression* getDefinitionExpr()"]
# A retired write that still has to be stored, carrying the chain of earlier ones (the
# allocator passes it by; it has no value, and its own generate plants nothing).
row("RegisterMoveOperation", "ResultDestination", 190, 2, 6, "", "", NEW, value="special", builders=[],
    words=REGISTER, overrides=DEFINITION_ONLY, generator=own("RegisterNodes"))
row("RegisterDefinitionDest", "ResultDestination", 188, 2, 6, "", "value", NEW, value="special", builders=[],
    words=REGISTER, overrides=DEFINITION_ONLY, generator=own("RegisterNodes"))
row("X86RegisterDefinitionDest", "ResultDestination", 186, 2, 6, "value", "", NEW, value="special", builders=[],
    words=REGISTER, overrides=DEFINITION_ONLY, generator=own("RegisterNodes"))
row("X86RegisterDefinitionTargetDest", "ResultDestination", 187, 2, 6, "value", "k", NEW, value="special",
    builders=[], words=REGISTER, overrides=DEFINITION_ONLY, generator=own("RegisterNodes"))

# The full memory barrier.
row("SyncDest", "ResultDestination", 133, 2, 6, "", "", NEW, "root", value="barrier", builders=[],
    generator=("SpillCopyGenerates", "sync"))

# A 128-bit constant: bytes 0 to 7 and 8 to 15 in two words, found by value in the IR's map.
row("VectorConstExpr", "Expression", 191, 2, 6, "", "", CONSTANT, "vec constant", value="special", builders=[],
    words=["std::uint64_t high", "std::uint64_t low"], generator=("SpillCopyGenerates", "vectorConstant"))

row("RoundToSingleExpr", "UnaryExpr", 67, 3, 2, "a", "", SHARED, "fp", value="sgl(f64(a))",
    generator=("FloatGenerates", "unary<ppcFrsp, true>"))
