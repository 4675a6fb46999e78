"""The SSE state instructions: LDMXCSR and STMXCSR in the three memory forms (rounding
controls, flush-to-zero, the exception masks), the fences, and
the FXSAVE image: the control word, C0-C3, TOP and SF of the status word, the abridged tag,
MXCSR without its flags, the eight register images and the XMM registers (the opcode and
pointer slots and MXCSR_MASK left out)."""

from probecases import DATA, MEMORY, PAGE, X87_DOUBLE_VALUES, case, extended, le, memory_forms, modrm, x87_state

XMM = [0x01020304_05060708_090A0B0C_0D0E0F10 * (n + 1) & ((1 << 128) - 1) for n in range(8)]
CASES = []


# Every x87 value here is a double: the x87 images are compared under both precision settings.
def add(name, code, regs=None, mem=(), mxcsr=0x1F80, **rest):
    CASES.append(case(name, code, regs, mem=mem, siginfo="code addr", xmm=XMM, mxcsr=mxcsr,
                      x87_settings=X87_DOUBLE_VALUES, **rest))


# LDMXCSR: the value in memory becomes MXCSR (recorded without its flags). Reserved bits (DAZ,
# bits 16-31) are not probed: x86 raises a general-protection fault for them, from LDMXCSR and
# FXRSTOR alike, while the platform takes them. SseBuildersTest and
# difftest.sseProgram.refusedMxcsr check the fault.
for value in (0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9F80, 0x0000, 0x1F80 | 0x3F, 0x0A80):
    for label, operand, regs in memory_forms(2):
        add("ldmxcsr %s = %#x" % (label, value), [0x0F, 0xAE] + operand, regs, mem=[(MEMORY, 4, value)])
add("ldmxcsr past the page", [0x0F, 0xAE, modrm(0, 2, 5)] + le(DATA + PAGE - 2, 4), window=DATA + PAGE - 32)

# STMXCSR: the register to memory, the flags included, the bytes around untouched.
for value in (0x1F80, 0x7F80, 0x0000, 0x9F80 | 0x3F):
    for label, operand, regs in memory_forms(3, MEMORY + 4):
        add("stmxcsr %s with %#x" % (label, value), [0x0F, 0xAE] + operand, regs, mxcsr=value)
add("stmxcsr past the page", [0x0F, 0xAE, modrm(0, 3, 5)] + le(DATA + PAGE - 2, 4), window=DATA + PAGE - 32)

# The fences change nothing.
for name, code in (("lfence", [0x0F, 0xAE, 0xE8]), ("mfence", [0x0F, 0xAE, 0xF0]), ("sfence", [0x0F, 0xAE, 0xF8])):
    add(name, code, mxcsr=0x5F80)

# FXSAVE of a stack of three with TOP 5, rounding up, and MXCSR rounding down: each window
# shows 32 bytes of the image. The header's status word keeps C0-C3, TOP and SF; the opcode,
# pointers and MXCSR_MASK are left out, and so are MXCSR's flags.
STACK = x87_state([1.5, -2.25, 1e300], control=0x0B7F, status=0x4500)
HEADER_IGNORED = [(MEMORY, 0x80BF0000), (MEMORY + 4, 0xFFFF0000), (MEMORY + 8, 0xFFFFFFFF),
                  (MEMORY + 12, 0xFFFFFFFF), (MEMORY + 16, 0xFFFFFFFF), (MEMORY + 20, 0xFFFFFFFF),
                  (MEMORY + 24, 0x3F), (MEMORY + 28, 0xFFFFFFFF)]
for label, operand, regs in memory_forms(0):
    add("fxsave %s header" % label, [0x0F, 0xAE] + operand, regs, mxcsr=0x3F80, x87=STACK, window=MEMORY,
        ignore=HEADER_IGNORED)
# The register images: ST0-ST7 at 32 ... 159 (16 bytes each, the last six reserved), XMM0-XMM7
# at 160 ... 287. The reserved bytes are left out: the platform leaves them as they were, this
# system writes zeros.
def reserved_bytes(window):
    if window >= MEMORY + 160:
        return []
    return [(window + slot + 8, 0xFFFF0000) for slot in (0, 16)] + [(window + slot + 12, 0xFFFFFFFF)
                                                                    for slot in (0, 16)]


for offset in range(32, 288, 32):
    add("fxsave [disp32] bytes %d-%d" % (offset, offset + 31), [0x0F, 0xAE, modrm(0, 0, 5)] + le(MEMORY, 4),
        mxcsr=0x3F80, x87=STACK, window=MEMORY + offset, ignore=reserved_bytes(MEMORY + offset))
add("fxsave misaligned", [0x0F, 0xAE, modrm(0, 0, 5)] + le(MEMORY + 8, 4), x87=STACK)

# FXRSTOR of an image with a stack of three at TOP 5 (C3, C2 and C0 set), rounding up, MXCSR
# rounding down and XMM values of its own: the x87 state after it (FNSAVE) and the XMM
# registers and MXCSR are compared; a misaligned image faults and restores nothing.
def fxsave_image(mxcsr=0x5F80):
    image = le(0x0B7F, 2) + le(0x6D00, 2) + [0xE0, 0] + [0] * 18 + le(mxcsr, 4) + le(0xFFFF, 4)
    for value in (1.5, -2.25, 1e300):
        image += extended(value) + [0] * 6
    image += [0] * (16 * 5)
    for n in range(8):
        image += le(0x89ABCDEF_01234567_FEDCBA98_76543210 ^ (n * 0x11111111_11111111_11111111_11111111), 16)
    return image


def stores(address, image):
    return [(address + i, 4, int.from_bytes(bytes(image[i:i + 4]), "little")) for i in range(0, len(image), 4)]


for label, operand, regs in memory_forms(1):
    add("fxrstor %s" % label, [0x0F, 0xAE] + operand, regs, mem=stores(MEMORY, fxsave_image()), x87=x87_state())
add("fxrstor misaligned", [0x0F, 0xAE, modrm(0, 1, 5)] + le(MEMORY + 8, 4), mem=stores(MEMORY + 8, fxsave_image()),
    x87=x87_state())
