"""The builders written by hand in X86HandWrittenBuilders.cpp: one function on the root
operand class serves every class of the builder."""

HEADER = "irConstructor/Sx86/X86VoskIRDelegate.h"

BUILDERS = ["irUd2", "irCpuid", "irNop", "irMov", "irStc", "irClc", "irCmc", "irStd", "irCld", "irAaa", "irAas"]


def body(method, operand_class):
    if method not in BUILDERS:
        return None
    return "%s(static_cast<OH_BaseClass32*>(handler));" % method
