"""Breakpoints, INTO and the instructions user code may not run: each raises its signal,
with EIP and the registers as the platform leaves them."""

from probecases import ARITH, MEMORY, OF, case, le, modrm, seeded

CASES = []

# The breakpoint resumes after the instruction (INT 3, CD 03, is left to the translator).
for name, code in [("int3", [0xCC])]:
    for flags in (0, ARITH):
        CASES.append(case("%s flags %x" % (name, flags), code, flags=flags))

# INTO traps only with OF set.
for flags in (0, OF, ARITH):
    CASES.append(case("into flags %x" % flags, [0xCE], flags=flags, siginfo="code addr"))
    CASES.append(case("66 into flags %x" % flags, [0x66, 0xCE], flags=flags, siginfo="code addr"))

# Kernel-only instructions fault at the instruction.
PRIVILEGED = [
    ("hlt", [0xF4]), ("cli", [0xFA]), ("sti", [0xFB]), ("clts", [0x0F, 0x06]), ("invd", [0x0F, 0x08]),
    ("wbinvd", [0x0F, 0x09]), ("wrmsr", [0x0F, 0x30]), ("rdmsr", [0x0F, 0x32]),
    ("invlpg [mem]", [0x0F, 0x01, modrm(0, 7, 5)] + le(MEMORY, 4)),
    ("mov eax,cr0", [0x0F, 0x20, 0xC0]), ("mov cr3,eax", [0x0F, 0x22, 0xD8]),
    ("mov eax,dr7", [0x0F, 0x21, 0xF8]), ("mov dr0,ecx", [0x0F, 0x23, 0xC1]),
    ("lldt ax", [0x0F, 0x00, 0xD0]), ("ltr ax", [0x0F, 0x00, 0xD8]), ("lmsw ax", [0x0F, 0x01, 0xF0]),
    ("lgdt [mem]", [0x0F, 0x01, modrm(0, 2, 5)] + le(MEMORY, 4)),
    ("lidt [mem]", [0x0F, 0x01, modrm(0, 3, 5)] + le(MEMORY, 4)),
    ("66 lgdt [mem]", [0x66, 0x0F, 0x01, modrm(0, 2, 5)] + le(MEMORY, 4)),
    ("hlt with segment override", [0x2E, 0xF4]),
]
for name, code in PRIVILEGED:
    for flags, value in zip((0, ARITH), seeded(name, 2)):
        CASES.append(case("%s flags %x" % (name, flags), code, {"eax": value & 0xFFFF}, flags=flags))

# The memory-only forms with a register operand are invalid: SGDT, SIDT and CMPXCHG8B.
for name, code in (("sgdt ecx", [0x0F, 0x01, 0xC1]), ("sidt edx", [0x0F, 0x01, 0xCA]),
                   ("cmpxchg8b eax", [0x0F, 0xC7, 0xC8])):
    CASES.append(case(name, code, {"eax": 0x1234}, siginfo="code addr"))
