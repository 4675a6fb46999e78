"""The conditional branches that end a block and their label versions.

A conditional branch is new every call, not listed and not counted; its value is when it is
taken (to its true target). Extras sourcekind and sourcesize: the data kind and the size
come from the condition it is made from (for a label branch: from its branch). In the
values, kind and size are the node's, a and b its operands, k its first immediate and k1
its second (a label branch's first immediate is its label).
"""

from nodes import NEW, row

BRANCH = "ConditionalBranch"
LABEL = "LabelBranch"
FROM_BOTH = "sourcekind sourcesize"
FROM_SIZE = "sourcesize"


# A block-ending branch's code is the exit sequence's compare and branch (ExitGenerates); a
# label branch's is its compare and the branch to the label (LabelBranchGenerates), the
# generate named in its row.
def branch(name, type_, operands, imms, taken, extras="", generate="generateCompareBranch"):
    row(name, BRANCH, type_, 2, 6, operands, imms, NEW, extras, value=("taken", taken),
        generator=("ExitGenerates", generate))


def label(name, type_, operands, imms, taken, extras="", generate=None):
    row(name, LABEL, type_, 2, 6, operands, "label " + imms, NEW, extras, value=("taken", taken), builders=[],
        generator=("LabelBranchGenerates", generate))


# Compare-and-branch classes.
branch("AndNonZeroBranch", 6, "a b", "", "(a & b) != 0")
branch("AndImmNonZeroBranch", 7, "a", "k", "(u32(a) & k) != 0")
branch("AndBNonZeroBranch", 8, "a b", "", "u32(a & b) != 0")
branch("GeneralConditionBranch", 10, "v", "", "u32(a) == 0")
branch("EqBranch", 11, "a b", "", "u32(a) == u32(b)", FROM_SIZE)
branch("EqDoubleBranch", 12, "a b", "", "f64(a) == f64(b)", FROM_BOTH)
branch("EqImmBranch", 13, "a", "k", "u32(a) == k", FROM_SIZE)
branch("GeImmBranch", 14, "a", "k", "!less32(kind, a, k)", FROM_BOTH)
branch("GtImmBranch", 15, "a", "k", "less32(kind, k, a)", FROM_BOTH)
branch("LeBranch", 16, "a b", "", "!less32(kind, b, a)", FROM_BOTH)
branch("LeDoubleBranch", 17, "a b", "", "f64(a) <= f64(b)", FROM_BOTH)
branch("LeImmBranch", 18, "a", "k", "!less32(kind, k, a)", FROM_BOTH)
branch("LtBranch", 19, "a b", "", "less32(kind, a, b)", FROM_BOTH)
branch("LtDoubleBranch", 20, "a b", "", "f64(a) < f64(b)", FROM_BOTH)
branch("NeDoubleBranch", 21, "a b", "", "f64(a) < f64(b) || f64(a) > f64(b)", FROM_BOTH)
branch("LtImmBranch", 22, "a", "k", "less32(kind, a, k)", FROM_BOTH)
branch("AndBZeroBranch", 23, "a b", "", "u32(a & b) == 0")
branch("NeBranch", 24, "a b", "", "u32(a) != u32(b)", FROM_SIZE)
branch("NeImmBranch", 25, "a", "k", "u32(a) != k", FROM_SIZE)
branch("OrZeroBranch", 26, "a b", "", "u32(a | b) == 0")
branch("NonZeroBranch", 27, "v", "", "u32(a) != 0", generate="generateNonZero")
branch("OrNonZeroBranch", 28, "a b", "", "u32(a | b) != 0")
branch("ShiftRightImmNonZeroBranch", 29, "a", "n", "shiftRightBy(kind, size, a, k) != 0", FROM_BOTH)

# Label branches: a compare and a jump to the label.
label("NonZeroAnd64LabelBranch", 30, "a b", "", "(a & b) != 0", generate="branch<&testAnd64, CLEAR, BI_EQ>")
label("NonZeroAndImmLabelBranch", 31, "a", "k", "(u32(a) & k1) != 0",
      generate="branch<&testAndImmediate, CLEAR, BI_EQ>")
label("NonZeroAndLabelBranch", 32, "a b", "", "u32(a & b) != 0", generate="branch<&testAnd, CLEAR, BI_EQ>")
label("Zero32LabelBranch", 34, "v", "", "u32(a) == 0", generate="branch<&testLowWordOfA, SET, BI_EQ>")
label("Eq32LabelBranch", 35, "a b", "", "u32(a) == u32(b)", FROM_SIZE,
      generate="branch<&compareEqualRegisters, SET, BI_EQ>")
label("EqDoubleLabelBranch", 36, "a b", "", "f64(a) == f64(b)", FROM_BOTH,
      generate="branch<&compareDoubles, SET, BI_EQ>")
label("Eq32ImmLabelBranch", 37, "a", "k", "u32(a) == k1", FROM_SIZE,
      generate="branch<&compareEqualImmediate, SET, BI_EQ>")
label("Ge32LabelBranch", 38, "a", "k", "!less32(kind, a, k1)", FROM_BOTH,
      generate="branch<&compareWithImmediate, CLEAR, BI_LT>")
label("Gt32LabelBranch", 39, "a", "k", "less32(kind, k1, a)", FROM_BOTH,
      generate="branch<&compareWithImmediate, SET, BI_GT>")
label("Le32RegLabelBranch", 40, "a b", "", "!less32(kind, b, a)", FROM_BOTH,
      generate="branch<&compareRegisters, CLEAR, BI_GT>")
label("LeDoubleLabelBranch", 41, "a b", "", "f64(a) <= f64(b)", FROM_BOTH,
      generate="branch<&compareDoublesEqualOrLess, SET, BI_EQ>")
label("Le32LabelBranch", 42, "a", "k", "!less32(kind, k1, a)", FROM_BOTH,
      generate="branch<&compareWithImmediate, CLEAR, BI_GT>")
label("Lt32RegLabelBranch", 43, "a b", "", "less32(kind, a, b)", FROM_BOTH,
      generate="branch<&compareRegisters, SET, BI_LT>")
label("LtDoubleLabelBranch", 44, "a b", "", "f64(a) < f64(b)", FROM_BOTH,
      generate="branch<&compareDoubles, SET, BI_LT>")
label("LtOrGtDoubleLabelBranch", 45, "a b", "", "f64(a) < f64(b) || f64(a) > f64(b)", FROM_BOTH,
      generate="branch<&compareDoublesLessOrGreater, SET, BI_EQ>")
label("Lt32LabelBranch", 46, "a", "k", "less32(kind, a, k1)", FROM_BOTH,
      generate="branch<&compareWithImmediate, SET, BI_LT>")
label("ZeroAnd64LabelBranch", 47, "a b", "", "(a & b) == 0", generate="branch<&testAnd64, SET, BI_EQ>")
label("ZeroAndImmLabelBranch", 48, "a", "k", "(u32(a) & k1) == 0", generate="branch<&testAndImmediate, SET, BI_EQ>")
label("ZeroAndLabelBranch", 49, "a b", "", "u32(a & b) == 0", generate="branch<&testAnd, SET, BI_EQ>")
label("Ne32LabelBranch", 50, "a b", "", "u32(a) != u32(b)", FROM_SIZE,
      generate="branch<&compareEqualRegisters, CLEAR, BI_EQ>")
label("Ne32ImmLabelBranch", 51, "a", "k", "u32(a) != k1", FROM_SIZE,
      generate="branch<&compareEqualImmediate, CLEAR, BI_EQ>")
label("NeDoubleLabelBranch", 52, "a b", "", "!(f64(a) == f64(b))", FROM_BOTH,
      generate="branch<&compareDoubles, CLEAR, BI_EQ>")
label("NotLeDoubleLabelBranch", 53, "a b", "", "!(f64(a) <= f64(b))", FROM_BOTH,
      generate="branch<&compareDoublesEqualOrLess, CLEAR, BI_EQ>")
label("NotLtDoubleLabelBranch", 54, "a b", "", "!(f64(a) < f64(b))", FROM_BOTH,
      generate="branch<&compareDoubles, CLEAR, BI_LT>")
label("EqOrUnorderedDoubleLabelBranch", 55, "a b", "", "f64(a) == f64(b) || unordered(a, b)", FROM_BOTH,
      generate="branch<&compareDoublesLessOrGreater, CLEAR, BI_EQ>")
label("ZeroOrLabelBranch", 56, "a b", "", "u32(a | b) == 0", generate="branch<&testOr, SET, BI_EQ>")
label("EqRotatedLabelBranch", 57, "a", "n", "shiftRightBy(kind, size, a, k1) == 0", FROM_BOTH,
      generate="branch<&testShifted, SET, BI_EQ>")
label("NonZero32LabelBranch", 58, "v", "", "u32(a) != 0", generate="branch<&testLowWordOfA, CLEAR, BI_EQ>")
label("NonZeroOrLabelBranch", 59, "a b", "", "u32(a | b) != 0", generate="branch<&testOr, CLEAR, BI_EQ>")
label("NeRotatedLabelBranch", 60, "a", "n", "shiftRightBy(kind, size, a, k1) != 0", FROM_BOTH,
      generate="branch<&testShifted, CLEAR, BI_EQ>")

# The unconditional block exits: GotoBranch to one known block, CallHelperBranch to the
# address its operand computes, through the exiting block's branch target table (exitFlags:
# bit 2 enters through the safe-point translation instead, bit 1 plants no jump after). New every
# build, never shared; made by the block-exit builders, which fill the words; the evaluator
# takes their exit outcome from the target block or the computed address.
EXIT_WORDS = ["void* reservedWords[2]", "std::uint32_t successorKind", "BasicBlock* targetBlock",
              "BasicBlock* secondTargetBlock"]
EXIT_OPERATIONS = ["bool isControlNode()", "bool isBranch()", "bool isUnconditionalTransfer()",
                   "Expression* getCondition()", "SuccessorType getSuccessorType()",
                   "BasicBlock* resolveTarget(void* argument, BranchTargetResolver* resolver)",
                   "BasicBlock* getResolvedTarget()", "BasicBlock* getTrueDest()", "BasicBlock* getFalseDest()"]
row("GotoBranch", "AbstractBranch", 372, 2, 6, "", "", NEW, value="special", builders=[], words=EXIT_WORDS,
    overrides=EXIT_OPERATIONS, generator=("ExitGenerates", "generateGoto"))
row("CallHelperBranch", "AbstractBranch", 372, 2, 6, "target", "", NEW, value="special", builders=[],
    words=EXIT_WORDS + ["std::uint32_t resolvedAddress", "BasicBlockCommon* exitingBlock", "BasicBlock* resolvedRecord",
                        "std::uint8_t exitFlags"],
    overrides=EXIT_OPERATIONS + ["Expression* getComputed()"], generator=("ExitGenerates", "generateCallHelper"))
