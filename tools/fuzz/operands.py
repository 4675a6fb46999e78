"""Operands of generated instructions: registers, and memory operands on the program's
buffer in every 32-bit addressing form, with the flag-neutral lines that point their base
and index registers into the buffer from data the program computed."""

R32 = ["eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"]
R16 = {"eax": "ax", "ecx": "cx", "edx": "dx", "ebx": "bx", "esi": "si", "edi": "di", "ebp": "bp"}
R8 = {"eax": ("al", "ah"), "ecx": ("cl", "ch"), "edx": ("dl", "dh"), "ebx": ("bl", "bh")}
BYTE_SOURCES = ["al", "ah", "bl", "bh", "cl", "ch", "dl", "dh"]
SIZE_WORD = {1: "BYTE", 2: "WORD", 4: "DWORD", 8: "QWORD", 10: "TBYTE", 16: "XMMWORD"}

# The buffer: random operands in [0, RANDOM_TOP), the program's stack above (its top at
# STACK_TOP, where the harness points ESP), the string instructions around STRING_BASE.
BUFFER_BYTES = 4096
RANDOM_TOP = 2688
STACK_TOP = 4032
STRING_BASE = 1024
# Base registers point at [BASE_LOW, BASE_LOW + 256) (aligned ones at BASE_LOW + 16k,
# k < 16); the read-only table of finite floats is FCONST_BYTES long.
BASE_LOW = 128
FCONST_BYTES = 1024


def parent(reg):
    for wide, name16 in R16.items():
        if reg in (wide, name16) or reg in R8.get(wide, ()):
            return wide
    return reg


class Operands:
    def __init__(self, rng):
        self.rng = rng
        self.reserved = set()
        self.frame_locals = 0

    def free32(self, avoid=()):
        return [r for r in R32 if r not in self.reserved and r not in avoid]

    def reg(self, size, write=True, avoid=()):
        rng = self.rng
        if write:
            wides = self.free32(avoid)
        else:
            wides = [r for r in R32 if r not in avoid]
        if size == 1:
            wides = [r for r in wides if r in R8]
            if not wides:
                return None
            return rng.choice(R8[rng.choice(wides)])
        if not wides:
            return None
        wide = rng.choice(wides)
        return R16[wide] if size == 2 else wide

    def imm(self, size):
        rng = self.rng
        bits = 8 * size
        pick = rng.random()
        if pick < 0.3:
            value = rng.choice([0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 0x7f, 0x80, 0xff])
        elif pick < 0.45:
            value = (1 << (bits - 1)) - rng.choice([0, 1])
        elif pick < 0.6:
            value = (1 << bits) - rng.randint(1, 4)
        else:
            value = rng.getrandbits(bits)
        return value & ((1 << bits) - 1)

    def address(self, size, align=False, write=True, avoid=(), region="buf", extra=0, allow_esp=True):
        """Returns (preparing lines, the bracketed address, registers it uses)."""
        rng = self.rng
        span = size + extra
        fconst = region == "fconst"
        if fconst:
            align = True
        symbol = "fuzz_fconst" if fconst else "fuzz_buf"
        top = FCONST_BYTES if fconst else RANDOM_TOP
        free = self.free32(avoid)
        forms = ["abs", "base", "base_d8", "base_d32", "base_idx", "base_idx_d", "idx"]
        if not align and not fconst and allow_esp:
            forms.append("esp")
        if self.frame_locals and not fconst and not align and span <= 16 and allow_esp:
            forms.append("frame")
        if len(free) < 2:
            forms = [f for f in forms if f in ("abs", "esp", "frame")]
        form = rng.choice(forms)
        if form == "abs":
            offset = rng.randrange(0, top - span + 1)
            if align:
                offset &= ~15
            return [], "[%s+%d]" % (symbol, offset), ()
        if form == "esp":
            if write:
                disp = -rng.randint(span, 256)
            else:
                disp = rng.randint(-256, 48)
            return [], "[esp%+d]" % disp, ()
        if form == "frame":
            disp = -rng.randint(span, self.frame_locals)
            return [], "[ebp%+d]" % disp, ()
        lines = []
        used = []
        base = index = None
        base_max = 0
        if form.startswith("base"):
            base = rng.choice(free)
            used.append(base)
            how = rng.random()
            if fconst:
                table, base_max = "fuzz_fptrs", FCONST_BYTES // 2 - 16
            elif align:
                table, base_max = "fuzz_aptrs", BASE_LOW + 240
            else:
                table, base_max = "fuzz_ptrs", BASE_LOW + 255
            if how < 0.5:
                lines.append("movzx %s, %s" % (base, rng.choice(BYTE_SOURCES)))
                lines.append("mov %s, DWORD PTR [%s+%s*4]" % (base, table, base))
            elif how < 0.75 and not align:
                lines.append("movzx %s, %s" % (base, rng.choice(BYTE_SOURCES)))
                lines.append("lea %s, [fuzz_buf+%d+%s]" % (base, BASE_LOW, base))
            else:
                offset = rng.randrange(0, base_max - 16 if fconst else 256)
                if align:
                    offset &= ~15
                if not fconst:
                    offset += BASE_LOW
                lines.append("mov %s, OFFSET %s+%d" % (base, symbol, offset))
        scale = 1
        index_max = 0
        if form in ("base_idx", "base_idx_d", "idx"):
            choices = [r for r in free if r != base]
            index = rng.choice(choices)
            used.append(index)
            lines.append("movzx %s, %s" % (index, rng.choice(BYTE_SOURCES)))
            if align:
                lines.append("movzx %s, BYTE PTR [fuzz_even+%s]" % (index, index))
                scale, index_max = 8, 30 * 8
            else:
                scale = rng.choice([1, 2, 4, 8])
                index_max = 255 * scale
        room = top - span - base_max - index_max
        disp = 0
        if form in ("base_d8", "base_idx_d"):
            low = -BASE_LOW if base is not None and not fconst else 0
            disp = rng.randint(low, min(127, room))
            if form == "base_d32" or rng.random() < 0.3:
                if room >= 128:
                    disp = rng.randint(128, room)
        elif form == "base_d32":
            disp = rng.randint(128, room) if room >= 128 else rng.randint(0, max(room, 0))
        elif form == "idx":
            disp = rng.randint(0, room)
        if align:
            disp &= ~15
        parts = []
        if form == "idx":
            parts.append("%s+%d" % (symbol, disp))
            disp = 0
        if base:
            parts.append(base)
        if index:
            parts.append("%s*%d" % (index, scale))
        text = "+".join(parts)
        if disp:
            text += "%+d" % disp
        return lines, "[%s]" % text, tuple(used)

    def mem(self, size, align=False, write=True, avoid=(), region="buf", extra=0, segment=False, allow_esp=True):
        lines, address, used = self.address(size, align, write, avoid, region, extra, allow_esp)
        prefix = ""
        if segment and self.rng.random() < 0.08:
            prefix = self.rng.choice(["ds:", "es:", "ss:"])
        return lines, "%s PTR %s%s" % (SIZE_WORD[size], prefix, address), used

    def rm(self, size, write=True, mem_chance=0.45, avoid=(), segment=True):
        """A register or memory operand: (lines, text, is memory, registers used)."""
        if self.rng.random() < mem_chance:
            lines, text, used = self.mem(size, write=write, avoid=avoid, segment=segment)
            return lines, text, True, used
        reg = self.reg(size, write, avoid)
        if reg is None:
            lines, text, used = self.mem(size, write=write, avoid=avoid, segment=segment)
            return lines, text, True, used
        return [], reg, False, ()

    def lea_address(self):
        """Any address expression, on any registers (LEA reads no memory)."""
        rng = self.rng
        regs = R32 + ["esp"]
        base = rng.choice(regs + [None])
        index = rng.choice([r for r in R32] + [None])
        parts = []
        if base:
            parts.append(base)
        if index:
            parts.append("%s*%d" % (index, rng.choice([1, 2, 4, 8])))
        disp = rng.choice([0, rng.randint(-128, 127), rng.getrandbits(32) - (1 << 31)])
        if not parts:
            return "[%d]" % (disp & 0xffffffff)
        text = "+".join(parts)
        if disp:
            text += "%+d" % disp
        return "[%s]" % text
