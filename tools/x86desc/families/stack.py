"""The stack: PUSH and POP of registers, immediates and memory, PUSHA, POPA, PUSHF and
POPF, bound to the template of StackHandlers.h. PUSH and POP of segment registers belong
to the segment-register family."""

HEADER = "interpreter/Sx86-autogen/StackHandlers.h"

UNUSUAL_SUFFIX = "_unusual"

# Base method -> (operation, form, size); size 0 is chosen by the effective operand size.
OPERATIONS = {
    "interPush_r16": ("PUSH", "REGISTER", 16), "interPush_r32": ("PUSH", "REGISTER", 32),
    "interPush_SP": ("PUSH", "REGISTER", 16), "interPush_ESP": ("PUSH", "REGISTER", 32),
    "interPush_Iw": ("PUSH", "REGISTER", 16), "interPush_Id": ("PUSH", "REGISTER", 32),
    "interPush_Ib": ("PUSH_BYTE", "REGISTER", 0),
    "interPush_Ew": ("PUSH", "MODRM", 16), "interPush_Ed": ("PUSH", "MODRM", 32),
    "interPop_r16": ("POP", "REGISTER", 16), "interPop_r32": ("POP", "REGISTER", 32),
    "interPop_SP": ("POP", "REGISTER", 16), "interPop_ESP": ("POP", "REGISTER", 32),
    "interPop_Ew": ("POP", "MODRM", 16), "interPop_Ed": ("POP", "MODRM", 32),
    "interPusha": ("PUSH_ALL", "NO_OPERAND", 0), "interPopa": ("POP_ALL", "NO_OPERAND", 0),
    "interPushf": ("PUSH_FLAGS", "NO_OPERAND", 0), "interPopf": ("POP_FLAGS", "NO_OPERAND", 0),
}


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL_SUFFIX)
    base = method[:-len(UNUSUAL_SUFFIX)] if unusual else method
    if base not in OPERATIONS:
        return None
    operation, form, size = OPERATIONS[base]
    return "stack::handle<stack::%s, stack::%s, %d, %s>(this, operands);" % (
        operation, form, size, "true" if unusual else "false")
