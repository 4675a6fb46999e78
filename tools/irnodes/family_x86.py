"""The x86-specific integer classes: the locked read-modify-write operations (one unshared
rooted node each, on a cropped address, in the atomic builder shape; the bit tests take the
bit's index), the time-base read, the x86 divide with its quotient, remainder and divide-error results, the repeated
string operations, the descriptor-table check, the segment base merges, the byte population
count, the leading-zero count and the and-with-complement."""

from nodes import NEW, SHARED, UNIMPLEMENTED, hook, own, row

CONSTRAINTS = "void fillRegisterConstraints(RegisterConstraints* record)"

# Atomics: the old memory value; size code from the caller (0, 1 or 2); built in the atomic
# shape (a new node on the cropped address, a root in program order that may fault).
# Their code is the locked sequence of AtomicGenerates: an update, the compare-exchange or a
# bit test.
for name, type_, operands, generate in [
        ("AtomicNotExpr", 341, "address", "generateUpdate<ATOMIC_NOT>"),
        ("AtomicNegExpr", 342, "address", "generateUpdate<ATOMIC_NEG>"),
        ("AtomicAddExpr", 343, "address value", "generateUpdate<ATOMIC_ADD>"),
        ("AtomicAndExpr", 344, "address value", "generateUpdate<ATOMIC_AND>"),
        ("AtomicCmpxchgExpr", 345, "address value comparand", "generateCompareExchange"),
        ("AtomicOrExpr", 346, "address value", "generateUpdate<ATOMIC_OR>"),
        ("AtomicSubExpr", 347, "address value", "generateUpdate<ATOMIC_SUB>"),
        ("AtomicXorExpr", 348, "address value", "generateUpdate<ATOMIC_XOR>"),
        ("AtomicXchgExpr", 349, "address value", "generateUpdate<ATOMIC_XCHG>"),
        ("AtomicBTCExpr", 351, "address bit", "generateBitTest<ATOMIC_BIT_COMPLEMENT>"),
        ("AtomicBTRExpr", 352, "address bit", "generateBitTest<ATOMIC_BIT_RESET>"),
        ("AtomicBTSExpr", 353, "address bit", "generateBitTest<ATOMIC_BIT_SET>")]:
    row(name, "Expression", type_, 2, 2, operands, "", NEW, value="special",
        builders=[("create" + name, "atomic")], overrides=[CONSTRAINTS], generator=("AtomicGenerates", generate))

# RDTSC's read of the host's time base: a new node every time, in program order; result 0 the
# high 32 bits, result 1 the low 32 bits of one read.
row("TimeBaseReadExpr", "TwoResultExpr", 454, 2, 2, "", "", NEW, value="special",
    builders=[hook("createTimeBaseReadExpr", "", "")],
    generator=("TimeBaseAndDescriptorGenerates", "generateTimeBaseRead"))

# The x86 divide of high:low by the divisor, signed (data kind 0) or unsigned (1): result 0
# the quotient, result 1 the remainder, result 2 the divide error (1 for a zero divisor or a
# quotient that does not fit 32 bits).
row("X86DivideExpr", "ThreeResultExpr", 436, 1, 6, "high low divisor", "", SHARED, value="special",
    builders=[hook("createX86DivideExpr", "Expression* high, Expression* low, Expression* divisor, std::uint32_t dataKind",
                   "o[0], o[1], o[2], 1")],
    generator=own("X86SpecificNodes"))
# The repeated string operations, one node per REP MOVS, STOS, LODS, CMPS or SCAS: the code
# generator expands each into the counted loop. Immediate 0 is the direction (1 down), for
# CMPS and SCAS immediate 1 repeats while not equal (else while equal); the size word is the
# element's size code (0 byte, 1 word, 2 doubleword), given by the builder. Results: the
# final count, then each address operand's final value, followed for CMPS and SCAS by the
# last element read there; LODS's third is the final EAX. Never shared,
# kept in order among the block's memory accesses by their builders. Their code is the
# counted loop of StringGenerates.
for name, base, type_, operands, imms, generate in [
        ("StringMoveExpr", "ThreeResultExpr", 455, "count source destination", "down", "generateCounted<MOVE>"),
        ("StringStoreExpr", "TwoResultExpr", 456, "count destination value", "down", "generateCounted<STORE>"),
        ("StringLodsExpr", "ThreeResultExpr", 457, "count source accumulator", "down", "generateCounted<LOAD>"),
        ("StringCompareExpr", "FiveResultExpr", 458, "count destination source", "down whileNotEqual",
         "generateCompare<COMPARE>"),
        ("StringScanExpr", "ThreeResultExpr", 459, "count destination accumulator", "down whileNotEqual",
         "generateCompare<SCAN>")]:
    parameters = "%s, %s, std::uint32_t sizeType" % (", ".join("Expression* %s" % o for o in operands.split()),
                                                    ", ".join("std::uint32_t %s" % k for k in imms.split()))
    thunk = "o[0], o[1], o[2], %s, 0" % ", ".join("static_cast<std::uint32_t>(k[%d])" % i
                                                for i in range(len(imms.split())))
    row(name, base, type_, 2, 0, operands, imms, NEW, value="special",
        builders=[hook("create" + name, parameters, thunk)], overrides=[CONSTRAINTS],
        generator=("StringGenerates", generate))

row("X86ThreeOperandExpr", "ThreeResultExpr", 435, 2, 2, "a b c", "", SHARED, value="none",
    builders=[hook("createX86ThreeOperandExpr")], overrides=[CONSTRAINTS],
    generator=("TimeBaseAndDescriptorGenerates", "generateDescriptorLookup"))
row("SegmentBaseMergeAExpr", "Expression", 447, 2, 6, "a b", "", SHARED, value="special",
    generator=("TimeBaseAndDescriptorGenerates", "generateSegmentBaseMerge"))
row("SegmentBaseMergeBExpr", "Expression", 448, 2, 6, "a b", "", SHARED, value="special",
    generator=("TimeBaseAndDescriptorGenerates", "generateSegmentBaseMerge"))
row("PopCountBytesExpr", "Expression", 201, 2, 6, "a", "", SHARED, value="popcountBytes(a)",
    generator=("Integer64Generates", "countBytePopulations"))
row("CountLeadingZeros64Expr", "Expression", 198, 2, 3, "a", "", SHARED, value="a == 0 ? 64 : __builtin_clzll(a)",
    generator=("Integer64Generates", "countLeadingZeros"))
row("AndComplement32Expr", "Expression", 197, 2, 6, "a b", "", SHARED, value="a & ~b",
    generator=("IntegerGenerates", "andComplement"))
row("X86UnaryOpAExpr", "Expression", 590, 2, 5, "a", "", SHARED, "vec", value="none", generator=UNIMPLEMENTED)
