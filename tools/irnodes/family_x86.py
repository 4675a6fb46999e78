"""The x86-specific integer classes: the locked read-modify-write operations (one unshared
rooted node each, on a cropped address, in the atomic builder shape; the bit tests take the
bit's index), the time-base read, the x86 divide with its quotient, remainder and divide-error results, the repeated
string operations, the descriptor-table check, the segment base merges, the byte population
count, the leading-zero count and the and-with-complement."""

from nodes import NEW, SHARED, hook, row

CONSTRAINTS = "void fillRegisterConstraints(RegisterConstraints* record)"

# Atomics: the old memory value; size code from the caller (0, 1 or 2); built in the atomic
# shape (a new node on the cropped address, a root in program order that may fault).
for name, type_, operands in [("AtomicNotExpr", 341, "address"), ("AtomicNegExpr", 342, "address"),
                              ("AtomicAddExpr", 343, "address value"), ("AtomicAndExpr", 344, "address value"),
                              ("AtomicCmpxchgExpr", 345, "address value comparand"),
                              ("AtomicOrExpr", 346, "address value"), ("AtomicSubExpr", 347, "address value"),
                              ("AtomicXorExpr", 348, "address value"), ("AtomicXchgExpr", 349, "address value"),
                              ("AtomicBTCExpr", 351, "address bit"), ("AtomicBTRExpr", 352, "address bit"),
                              ("AtomicBTSExpr", 353, "address bit")]:
    row(name, "Expression", type_, 2, 2, operands, "", NEW, value="special",
        builders=[("create" + name, "atomic")], overrides=[CONSTRAINTS])

# RDTSC's read of the host's time base: a new node every time, in program order; result 0 the
# high 32 bits, result 1 the low 32 bits of one read.
row("TimeBaseReadExpr", "TwoResultExpr", 454, 2, 2, "", "", NEW, value="special",
    builders=[hook("createTimeBaseReadExpr", "", "")])

# The x86 divide of high:low by the divisor, signed (data kind 0) or unsigned (1): result 0
# the quotient, result 1 the remainder, result 2 the divide error (1 for a zero divisor or a
# quotient that does not fit 32 bits).
row("X86DivideExpr", "ThreeResultExpr", 436, 1, 6, "high low divisor", "", SHARED, value="special",
    builders=[hook("createX86DivideExpr", "Expression* high, Expression* low, Expression* divisor, std::uint32_t dataKind",
                   "o[0], o[1], o[2], 1")],
    overrides=["void generate()"])
# The repeated string operations, one node per REP MOVS, STOS, LODS, CMPS or SCAS: the code
# generator expands each into the counted loop. Immediate 0 is the direction (1 down), for
# CMPS and SCAS immediate 1 repeats while not equal (else while equal); the size word is the
# element's size code (0 byte, 1 word, 2 doubleword), given by the builder. Results: the
# final count, then each address operand's final value, followed for CMPS and SCAS by the
# last element read there; LODS's third is the final EAX. Never shared,
# kept in order among the block's memory accesses by their builders.
for name, base, type_, operands, imms in [
        ("StringMoveExpr", "ThreeResultExpr", 455, "count source destination", "down"),
        ("StringStoreExpr", "TwoResultExpr", 456, "count destination value", "down"),
        ("StringLodsExpr", "ThreeResultExpr", 457, "count source accumulator", "down"),
        ("StringCompareExpr", "FiveResultExpr", 458, "count destination source", "down whileNotEqual"),
        ("StringScanExpr", "ThreeResultExpr", 459, "count destination accumulator", "down whileNotEqual")]:
    parameters = "%s, %s, std::uint32_t sizeType" % (", ".join("Expression* %s" % o for o in operands.split()),
                                                    ", ".join("std::uint32_t %s" % k for k in imms.split()))
    thunk = "o[0], o[1], o[2], %s, 0" % ", ".join("static_cast<std::uint32_t>(k[%d])" % i
                                                for i in range(len(imms.split())))
    row(name, base, type_, 2, 0, operands, imms, NEW, value="special",
        builders=[hook("create" + name, parameters, thunk)], overrides=["void generate()", CONSTRAINTS])

row("X86ThreeOperandExpr", "ThreeResultExpr", 435, 2, 2, "a b c", "", SHARED, value="none",
    builders=[hook("createX86ThreeOperandExpr")], overrides=[CONSTRAINTS])
row("SegmentBaseMergeAExpr", "Expression", 447, 2, 6, "a b", "", SHARED, value="special")
row("SegmentBaseMergeBExpr", "Expression", 448, 2, 6, "a b", "", SHARED, value="special")
row("PopCountBytesExpr", "Expression", 201, 2, 6, "a", "", SHARED, value="popcountBytes(a)")
row("CountLeadingZeros64Expr", "Expression", 198, 2, 3, "a", "", SHARED, value="a == 0 ? 64 : __builtin_clzll(a)")
row("AndComplement32Expr", "Expression", 197, 2, 6, "a b", "", SHARED, value="a & ~b")
row("X86UnaryOpAExpr", "Expression", 590, 2, 5, "a", "", SHARED, "vec", value="none")
