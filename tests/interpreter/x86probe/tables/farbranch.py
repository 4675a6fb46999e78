"""Far CALL, far JMP and far RET to the flat code selector 0x23, direct and through memory,
and ENTER and LEAVE. Far transfers that complete run two marker stores after them (the
first at the fall-through, the second at the target); the others go to an unmapped offset,
where the signal and its EIP are compared, and the window holds what they pushed. A null
selector faults."""

from probecases import ARITH, DATA, MEMORY, PAGE, WINDOW_BYTES, ZF, case, le, modrm, seeded

CASES = []
W = MEMORY
STACK_TOP = W + 0x20
CODE_SELECTOR = 0x23
UNMAPPED = 0x1000


def marker(at, value):
    return [0xC7, 0x05] + le(at, 4) + le(value, 4)


FALL = marker(W, 0x11111111)
TARGET = marker(W + 4, 0x22222222)

# Direct far pointers to an unmapped offset: the pushed items stay in the window.
for selector in (CODE_SELECTOR,):
    CASES.append(case("jmp far 23:1000", [0xEA] + le(UNMAPPED, 4) + le(selector, 2), {"esp": STACK_TOP}, ARITH))
    CASES.append(case("call far 23:1000", [0x9A] + le(UNMAPPED, 4) + le(selector, 2), {"esp": STACK_TOP}))
    CASES.append(case("66 jmp far 23:1000", [0x66, 0xEA] + le(UNMAPPED, 2) + le(selector, 2), {"esp": STACK_TOP}))
    CASES.append(case("66 call far 23:1000", [0x66, 0x9A] + le(UNMAPPED, 2) + le(selector, 2), {"esp": STACK_TOP}))
# Selector 0: the general-protection fault (SI_KERNEL) at the instruction.
CASES.append(case("jmp far 0:1000", [0xEA] + le(UNMAPPED, 4) + [0, 0], {"esp": STACK_TOP}, siginfo="code"))
CASES.append(case("call far 0:1000", [0x9A] + le(UNMAPPED, 4) + [0, 0], {"esp": STACK_TOP}, siginfo="code"))

# Far pointers in memory, to an unmapped offset, in the window.
POINTER = W + 8
for prefix, name in (([], ""), ([0x3E], "3E "), ([0x26], "26 ")):
    for ext, what in ((5, "jmp"), (3, "call")):
        rm = [modrm(0, ext, 5)] + le(POINTER, 4)
        CASES.append(case("%s%s far [m32]" % (name, what), prefix + [0xFF] + rm, {"esp": STACK_TOP}, 0,
                          [(POINTER, 4, UNMAPPED), (POINTER + 4, 2, CODE_SELECTOR)]))
        CASES.append(case("%s%s far [m16]" % (name, what), prefix + [0x66, 0xFF] + rm, {"esp": STACK_TOP}, 0,
                          [(POINTER, 2, UNMAPPED), (POINTER + 2, 2, CODE_SELECTOR)]))
    CASES.append(case("%sjmp far [ebx+8]" % name, prefix + [0xFF, modrm(1, 5, 3), 8], {"ebx": W, "esp": STACK_TOP},
                      0, [(POINTER, 4, UNMAPPED), (POINTER + 4, 2, CODE_SELECTOR)]))
CASES.append(case("jmp far [m32] selector 0", [0xFF, modrm(0, 5, 5)] + le(POINTER, 4), {"esp": STACK_TOP}, 0,
                  [(POINTER, 4, UNMAPPED), (POINTER + 4, 2, 0)], siginfo="code"))
CASES.append(case("call far [m32] selector 3", [0xFF, modrm(0, 3, 5)] + le(POINTER, 4), {"esp": STACK_TOP}, 0,
                  [(POINTER, 4, UNMAPPED), (POINTER + 4, 2, 3)], siginfo="code"))
CASES.append(case("jmp far [unmapped]", [0xFF, modrm(0, 5, 5)] + le(DATA + PAGE - 4, 4), {"esp": STACK_TOP},
                  window=DATA + PAGE - WINDOW_BYTES))


# Completed far transfers: EAX is made the target's address (CALL to the next instruction,
# POP, LEA), then the pointer or the stack items are built from it.
def completed(name, middle, transfer, regs=None, flags=0):
    prologue = [0x58, 0x8D, 0x40, 0]  # pop eax; lea eax, [eax + d8]
    tail = transfer + FALL
    prologue[3] = len(prologue) + len(middle) + len(tail)
    code = [0xE8, 0, 0, 0, 0] + prologue + middle + tail + TARGET
    CASES.append(case(name, code, dict({"esp": STACK_TOP}, **(regs or {})), flags))


STORE_POINTER = [0xA3] + le(POINTER, 4) + [0x66, 0xC7, 0x05] + le(POINTER + 4, 4) + le(CODE_SELECTOR, 2)
completed("jmp far [m32] to the target", STORE_POINTER, [0xFF, modrm(0, 5, 5)] + le(POINTER, 4), flags=ARITH)
completed("call far [m32] to the target", STORE_POINTER, [0xFF, modrm(0, 3, 5)] + le(POINTER, 4))
PUSH_RETURN = [0x6A, CODE_SELECTOR, 0x50]  # push 0x23; push eax
completed("retf to the target", PUSH_RETURN, [0xCB], flags=ARITH)
completed("retf 8 to the target", PUSH_RETURN, [0xCA, 0x08, 0x00])
completed("f3 retf to the target", PUSH_RETURN, [0xF3, 0xCB])

# RETF with the items in the window, to an unmapped offset.
for code, items, name in (([0xCB], 4, "retf"), ([0xCA, 0x10, 0x00], 4, "retf 16"), ([0x66, 0xCB], 2, "66 retf"),
                          ([0x66, 0xCA, 0x04, 0x00], 2, "66 retf 4")):
    CASES.append(case(name, code, {"esp": W + 8}, 0, [(W + 8, items, UNMAPPED), (W + 8 + items, items, 0x23)]))
CASES.append(case("retf 32-bit item with upper half", [0xCB], {"esp": W + 8}, 0,
                  [(W + 8, 4, UNMAPPED), (W + 12, 4, 0xABCD0023)]))
CASES.append(case("retf from unmapped", [0xCB], {"esp": DATA + PAGE - 4}, 0, [(DATA + PAGE - 4, 4, UNMAPPED)],
                  window=DATA + PAGE - WINDOW_BYTES))

# ENTER and LEAVE (ENTER under 66 pushes the frame pointer at the stack's size here and
# at the operand size on x86: left out).
FRAME = W + 0x18
for size, level in ((16, 0), (8, 1), (0, 3), (4, 2), (0, 33), (0x100, 0), (2, 31)):
    for ebp in (FRAME, W + 0x200):
        mem = [(ebp - 4 * i, 4, v) for i, v in enumerate(seeded("enter %d" % ebp, 8)) if i > 0 and ebp - 4 * i >= W]
        CASES.append(case("enter %d,%d ebp %x" % (size, level, ebp), [0xC8] + le(size, 2) + [level],
                          {"esp": STACK_TOP, "ebp": ebp}, ARITH, mem))
CASES.append(case("enter 8,1 unmapped", [0xC8, 0x08, 0x00, 0x01], {"esp": DATA + PAGE + 4, "ebp": FRAME},
                  window=DATA + PAGE - WINDOW_BYTES))
for p, name in (([], "leave"), ([0x66], "66 leave")):
    CASES.append(case(name, p + [0xC9], {"esp": W, "ebp": W + 0x10}, ARITH, [(W + 0x10, 4, 0x89ABCDEF)]))
    CASES.append(case(name + " unmapped", p + [0xC9], {"esp": W, "ebp": DATA + PAGE - 2},
                      window=DATA + PAGE - WINDOW_BYTES))
