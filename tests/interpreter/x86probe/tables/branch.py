"""Near control transfers: Jcc, JMP, CALL, RET, LOOP, LOOPE, LOOPNE and JCXZ. Each case
runs the transfer followed by two marker stores, the first at the fall-through and the
second at the target, so the window shows the path taken; transfers under a 16-bit
operand size land in unmapped low memory, where the signal and its EIP are compared."""

from probecases import AF, ARITH, CF, DATA, MEMORY, OF, PAGE, PF, SF, ZF, case, le, modrm, seeded

CASES = []
W = MEMORY
STACK_TOP = W + 0x20  # pushes land in the window


def marker(at, value):
    return [0xC7, 0x05] + le(at, 4) + le(value, 4)  # mov dword [at], value


FALL = marker(W, 0x11111111)
TARGET = marker(W + 4, 0x22222222)


def around(opcode, size):
    """The transfer with a displacement over the fall-through marker, then both markers."""
    return opcode + le(len(FALL), size) + FALL + TARGET


def flag_image(bits):
    """EFLAGS of OF, SF, ZF, PF, CF from the five bits of `bits`."""
    return sum(f for i, f in enumerate((OF, SF, ZF, PF, CF)) if bits >> i & 1)


# Every condition over every combination of the flags it reads, rel8 and rel32; a few
# combinations for rel16, whose taken target is low memory.
for n in range(16):
    for bits in range(32):
        flags = flag_image(bits) | (AF if bits & 1 else 0)
        CASES.append(case("j%d rel8 f%x" % (n, flags), around([0x70 + n], 1), {}, flags))
        if bits % 4 == 0:
            CASES.append(case("j%d rel32 f%x" % (n, flags), around([0x0F, 0x80 + n], 4), {}, flags))
        if bits % 8 == 0:
            CASES.append(case("j%d rel16 f%x" % (n, flags), around([0x66, 0x0F, 0x80 + n], 2), {}, flags))
# Branch hints and a repeat prefix change nothing.
for prefix in (0x2E, 0x3E, 0xF3, 0xF2):
    for flags in (0, ZF):
        CASES.append(case("%02X je f%x" % (prefix, flags), [prefix] + around([0x74], 1), {}, flags))
        CASES.append(case("%02X jne rel32 f%x" % (prefix, flags), [prefix] + around([0x0F, 0x85], 4), {}, flags))

# JMP and CALL relative; under 66 to low memory.
CASES.append(case("jmp rel8", around([0xEB], 1), {}, ARITH))
CASES.append(case("jmp rel8 0", [0xEB, 0x00] + FALL + TARGET))
CASES.append(case("jmp rel32", around([0xE9], 4)))
CASES.append(case("66 jmp rel16", around([0x66, 0xE9], 2)))
CASES.append(case("66 jmp rel8", around([0x66, 0xEB], 1)))
CASES.append(case("call rel32", around([0xE8], 4), {"esp": STACK_TOP}, ARITH))
CASES.append(case("call rel32 0", [0xE8, 0, 0, 0, 0] + FALL + TARGET, {"esp": STACK_TOP}))
CASES.append(case("66 call rel16", around([0x66, 0xE8], 2), {"esp": STACK_TOP}))

# JMP and CALL through a register or memory: EAX is made the target's address first
# (CALL to the next instruction, POP, LEA), then the transfer runs.
STORE = 0xA3  # mov [moffs32], eax


def through(transfer, store, regs=None, flags=0, name=""):
    tail = transfer + FALL
    prologue = [0x58, 0x8D, 0x40, 0]  # pop eax; lea eax, [eax + d8]
    middle = ([STORE] + le(W + 8, 4)) if store else []
    prologue[3] = len(prologue) + len(middle) + len(tail)
    code = [0xE8, 0, 0, 0, 0] + prologue + middle + tail + TARGET
    CASES.append(case(name, code, dict({"esp": STACK_TOP}, **(regs or {})), flags))


through([0xFF, modrm(3, 4, 0)], False, name="jmp eax")
through([0xFF, modrm(3, 2, 0)], False, name="call eax", flags=ARITH)
through([0xFF, modrm(0, 4, 5)] + le(W + 8, 4), True, name="jmp [disp32]")
through([0xFF, modrm(0, 2, 5)] + le(W + 8, 4), True, name="call [disp32]")
through([0xFF, modrm(1, 4, 3), 0x10], True, {"ebx": W - 8}, name="jmp [ebx+disp8]")
through([0xFF, modrm(1, 2, 3), 0x10], True, {"ebx": W - 8}, name="call [ebx+disp8]")
for prefix in (0x2E, 0x36, 0x3E, 0x26):
    through([prefix, 0xFF, modrm(0, 4, 5)] + le(W + 8, 4), True, name="%02X jmp [disp32]" % prefix)
    through([prefix, 0xFF, modrm(0, 2, 5)] + le(W + 8, 4), True, name="%02X call [disp32]" % prefix)
# CALL through [ESP] goes where the top of the stack pointed before the push.
through([0x50, 0xFF, modrm(0, 2, 4), 0x24], False, name="push eax; call [esp]")
# The 16-bit forms land in low memory.
through([0x66, 0xFF, modrm(3, 4, 0)], False, name="jmp ax")
through([0x66, 0xFF, modrm(3, 2, 0)], False, name="call ax")
through([0x66, 0xFF, modrm(0, 4, 5)] + le(W + 8, 4), True, name="jmp word [disp32]")
through([0x66, 0xFF, modrm(0, 2, 5)] + le(W + 8, 4), True, name="call word [disp32]")
# Operands that cannot be read.
CASES.append(case("jmp [unmapped]", [0xFF, modrm(0, 4, 5)] + le(DATA + PAGE - 2, 4), window=DATA + PAGE - 32))
CASES.append(case("call [unmapped]", [0xFF, modrm(0, 2, 5)] + le(DATA + PAGE - 2, 4), {"esp": STACK_TOP},
                  window=DATA + PAGE - 32))


# RET and RET imm16: a CALL to the RET pushes the fall-through's address; the RET returns
# there, and a JMP then skips the RET.
def ret_case(name, ret, esp=STACK_TOP, flags=0):
    code = [0xE8] + le(len(FALL) + 2, 4) + FALL + [0xEB, len(ret)] + ret + TARGET
    CASES.append(case(name, code, {"esp": esp}, flags))


ret_case("ret", [0xC3], flags=ARITH)
ret_case("ret 8", [0xC2, 0x08, 0x00])
ret_case("ret 0x7ffc", [0xC2, 0xFC, 0x7F])  # qemu-i386 sign-extends an immediate from 0x8000 on
ret_case("f3 ret", [0xF3, 0xC3])
ret_case("3e ret", [0x3E, 0xC3])
ret_case("66 ret", [0x66, 0xC3])
ret_case("66 ret 4", [0x66, 0xC2, 0x04, 0x00])
CASES.append(case("ret from unmapped", [0xC3], {"esp": DATA + PAGE - 2}, window=DATA + PAGE - 32))
CASES.append(case("ret 4 from unmapped", [0xC2, 0x04, 0x00], {"esp": DATA + PAGE}, window=DATA + PAGE - 32))

# LOOP, LOOPE, LOOPNE and JCXZ, with ECX or CX (67) as the counter.
COUNTS = (0, 1, 2, 0x10000, 0x10001, 0xFFFFFFFF)
for opcode, name in ((0xE2, "loop"), (0xE1, "loope"), (0xE0, "loopne"), (0xE3, "jecxz")):
    for count in COUNTS:
        for flags in ((0, ZF) if opcode in (0xE0, 0xE1) else (ARITH,)):
            CASES.append(case("%s ecx %x f%x" % (name, count, flags), around([opcode], 1), {"ecx": count}, flags))
            CASES.append(case("67 %s ecx %x f%x" % (name, count, flags), around([0x67, opcode], 1),
                              {"ecx": count}, flags))
    CASES.append(case("66 %s" % name, around([0x66, opcode], 1), {"ecx": 0x10002 if opcode != 0xE3 else 0}, ZF))
CASES.append(case("3e jecxz", [0x3E] + around([0xE3], 1), {"ecx": 0}))

for value in seeded("branch ecx", 4):
    CASES.append(case("loop ecx %x" % value, around([0xE2], 1), {"ecx": value}))
