"""CPUID and RDTSC, bound to the template of ProcessorHandlers.h."""

HEADER = "interpreter/Sx86-autogen/ProcessorHandlers.h"

OPERATIONS = {"interCpuid": "IDENTIFY", "interRdtsc": "READ_TIME_STAMP"}


def body(method, operand_class):
    if method not in OPERATIONS:
        return None
    return "processor::handle<processor::%s>(this, operands);" % OPERATIONS[method]
