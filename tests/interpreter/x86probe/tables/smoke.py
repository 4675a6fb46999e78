from probecases import ARITH, CF, MEMORY, DATA, PAGE, case

CASES = [
    case("nop", [0x90]),
    case("mov eax,ebx", [0x89, 0xD8], {"ebx": 0x12345678}),
    case("add eax,ebx", [0x01, 0xD8], {"eax": 0xFFFFFFFF, "ebx": 1}, flags=CF),
    case("int3", [0xCC]),
    case("ud2", [0x0F, 0x0B], siginfo="code addr"),
    case("div ecx by 0", [0xF7, 0xF1], {"ecx": 0}, siginfo="code addr"),
    case("mov eax,[page end-2]", [0x8B, 0x05, 0xFE, 0x0F, 0x00, 0x25], window=DATA + PAGE - 32, siginfo="code addr"),
    case("hlt", [0xF4]),
    case("mov [mem],ecx", [0x89, 0x0D] + list(MEMORY.to_bytes(4, "little")), {"ecx": 0xCAFEF00D}),
]
