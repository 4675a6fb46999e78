"""The instruction items a generated program is made of, by family: integer, string, x87,
MMX and SSE/SSE2. Each maker returns an item (see program.py) or None when the current
context (reserved registers, defined flags) does not allow it."""

from operands import R8, R16, R32, BYTE_SOURCES, STRING_BASE
from program import CONDITIONS

ARITH = "CPAZSO"


def ins(lines, reads="", defs="", undefs="", **extra):
    item = {"k": "ins", "asm": list(lines), "reads": reads, "defs": defs, "undefs": undefs}
    item.update(extra)
    return item


class Instructions:
    def __init__(self, rng, ops, x87_80bit):
        self.rng = rng
        self.ops = ops
        self.x87_80bit = x87_80bit
        self.flags = set()

    def free(self, *regs):
        return all(r not in self.ops.reserved for r in regs)

    def cond(self):
        valid = [cc for cc, need in CONDITIONS.items() if set(need) <= self.flags]
        return self.rng.choice(valid) if valid else None

    # ---- integer ----
    def integer(self):
        makers = [(self.alu, 12), (self.unary, 4), (self.mul, 2), (self.imul, 2), (self.div, 2),
                  (self.shift, 6), (self.double_shift, 2), (self.bit_test, 3), (self.bit_scan, 1),
                  (self.move, 6), (self.extend, 3), (self.lea, 3), (self.exchange, 3), (self.convert, 1),
                  (self.setcc, 3), (self.cmov, 3), (self.flag_bytes, 2), (self.flags_stack, 2),
                  (self.stack_pair, 2), (self.flag_ops, 2), (self.bcd, 2), (self.xlat, 1), (self.nop, 1),
                  (self.bswap, 1)]
        return self.pick(makers)

    def pick(self, makers):
        total = sum(w for _, w in makers)
        for _ in range(20):
            r = self.rng.uniform(0, total)
            for maker, weight in makers:
                r -= weight
                if r <= 0:
                    item = maker()
                    if item is not None:
                        return item
                    break
        return ins(["nop"])

    def size(self):
        return self.rng.choice([1, 2, 4, 4, 4])

    def alu(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["add", "or", "adc", "sbb", "and", "sub", "xor", "cmp", "test"])
        if op in ("adc", "sbb") and "C" not in self.flags:
            op = "add"
        size = self.size()
        write = op not in ("cmp", "test")
        form = rng.random()
        reads = "C" if op in ("adc", "sbb") else ""
        defs, undefs = (ARITH, "") if op in ("add", "adc", "sub", "sbb", "cmp") else ("CPZSO", "A")
        if form < 0.35:
            lines, dst, is_mem, used = ops.rm(size, write)
            src = ops.reg(size, write=False)
            lock = is_mem and write and op != "test" and rng.random() < 0.2
            return ins(lines + ["%s%s %s, %s" % ("lock " if lock else "", op, dst, src)], reads, defs, undefs)
        if form < 0.65 and op != "test":
            dst = ops.reg(size, write)
            if dst is None:
                return None
            lines, src, _, _ = ops.rm(size, write=False)
            return ins(lines + ["%s %s, %s" % (op, dst, src)], reads, defs, undefs)
        lines, dst, is_mem, _ = ops.rm(size, write)
        value = ops.imm(size) if size < 4 or rng.random() < 0.5 else ops.imm(1)
        if size == 4 and value < 0x100 and rng.random() < 0.5:
            value = value - 256 if value >= 0x80 else value
        lock = is_mem and write and op != "test" and rng.random() < 0.2
        return ins(lines + ["%s%s %s, %d" % ("lock " if lock else "", op, dst, value)], reads, defs, undefs)

    def unary(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["inc", "dec", "neg", "not"])
        lines, dst, is_mem, _ = ops.rm(self.size())
        lock = "lock " if is_mem and rng.random() < 0.2 else ""
        defs = {"inc": "PAZSO", "dec": "PAZSO", "neg": ARITH, "not": ""}[op]
        return ins(lines + ["%s%s %s" % (lock, op, dst)], defs=defs)

    def mul(self):
        size = self.size()
        if not self.free("eax") or (size > 1 and not self.free("edx")):
            return None
        lines, src, _, _ = self.ops.rm(size, write=False)
        return ins(lines + ["%s %s" % (self.rng.choice(["mul", "imul"]), src)], defs="CO", undefs="PAZS")

    def imul(self):
        rng, ops = self.rng, self.ops
        size = rng.choice([2, 4, 4])
        dst = ops.reg(size)
        if dst is None:
            return None
        lines, src, _, _ = ops.rm(size, write=False)
        if rng.random() < 0.5:
            return ins(lines + ["imul %s, %s" % (dst, src)], defs="CO", undefs="PAZS")
        value = ops.imm(size)
        if size == 4 and rng.random() < 0.5:
            value = ops.imm(1)
        return ins(lines + ["imul %s, %s, %d" % (dst, src, value)], defs="CO", undefs="PAZS")

    def div(self):
        rng, ops = self.rng, self.ops
        size = rng.choice([1, 2, 4, 4])
        if not self.free("eax") or (size > 1 and not self.free("edx")):
            return None
        signed = rng.random() < 0.5
        lo = {1: "al", 2: "ax", 4: "eax"}[size]
        hi = {1: "ah", 2: "dx", 4: "edx"}[size]
        top = {1: 0x80, 2: 0x8000, 4: 0x80000000}[size]
        if rng.random() < 0.5:
            lines, src, _ = ops.mem(size, avoid=("eax", "edx"), allow_esp=False)
        else:
            lines = []
            if size == 1:
                choices = [r for r in ("cl", "ch", "dl", "dh", "bl", "bh")
                           if self.free({"c": "ecx", "d": "edx", "b": "ebx"}[r[0]])]
                if not choices:
                    return None
                src = rng.choice(choices)
            else:
                src = ops.reg(size, avoid=("eax", "edx"))
                if src is None:
                    return None
        if signed:
            # A positive divisor of at least 16 and a sign-extended dividend: the
            # quotient fits.
            lines.append("and %s, %d" % (src, top - 16))
            lines.append("or %s, 16" % src)
            if size == 1:
                lines.append("cbw")
            elif size == 2:
                lines.append("cwd")
            else:
                lines.append("cdq")
            if rng.random() < 0.5:
                lines.append("neg %s" % src)
        else:
            # A divisor with its top bit set and a high half without it.
            lines.append("or %s, %d" % (src, top if size < 4 else -top))
            lines.append("and %s, %d" % (hi, top - 1))
        return ins(lines + ["%s %s" % ("idiv" if signed else "div", src)], undefs=ARITH)

    def shift(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["rol", "ror", "rcl", "rcr", "shl", "shr", "sar", "sal"])
        if op in ("rcl", "rcr") and "C" not in self.flags:
            op = "rol"
        size = self.size()
        bits = 8 * size
        lines, dst, _, _ = ops.rm(size, avoid=("ecx",))
        how = rng.random()
        rotate = op in ("rol", "ror", "rcl", "rcr")
        reads = "C" if op in ("rcl", "rcr") else ""
        if how < 0.3:
            count, masked = "1", 1
        elif how < 0.7:
            masked = rng.choice([0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, rng.randint(0, 255)])
            count = str(masked)
            masked &= 31
        else:
            count, masked = "cl", None
        if masked == 0:
            return ins(lines + ["%s %s, %s" % (op, dst, count)], reads)
        if rotate:
            if masked == 1:
                defs, undefs = "CO", ""
            elif masked is None:
                defs, undefs = "", "O"
            else:
                defs, undefs = "C", "O"
        else:
            if masked == 1:
                defs, undefs = "CPZSO", "A"
            elif masked is None:
                defs, undefs = "", "AO" + ("C" if bits < 32 else "")
            else:
                defs, undefs = ("CPZS", "AO") if masked < bits else ("PZS", "AOC")
        return ins(lines + ["%s %s, %s" % (op, dst, count)], reads, defs, undefs)

    def double_shift(self):
        rng, ops = self.rng, self.ops
        size = rng.choice([2, 4, 4])
        lines, dst, _, _ = ops.rm(size, avoid=("ecx",))
        src = ops.reg(size, write=False)
        op = rng.choice(["shld", "shrd"])
        if size == 4 and rng.random() < 0.3:
            return ins(lines + ["%s %s, %s, cl" % (op, dst, src)], undefs="AO")
        count = rng.randint(0, 15) if size == 2 else rng.randint(0, 40)
        masked = count & 31
        if masked == 0:
            return ins(lines + ["%s %s, %s, %d" % (op, dst, src, count)])
        if masked == 1:
            return ins(lines + ["%s %s, %s, %d" % (op, dst, src, count)], defs="CPZSO", undefs="A")
        return ins(lines + ["%s %s, %s, %d" % (op, dst, src, count)], defs="CPZS", undefs="AO")

    def bit_test(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["bt", "bts", "btr", "btc"])
        size = rng.choice([2, 4])
        write = op != "bt"
        if rng.random() < 0.5:
            lines, dst, is_mem, used = ops.rm(size, write)
            text = "%s %s, %d" % (op, dst, rng.randint(0, 255))
        elif rng.random() < 0.5:
            dst = ops.reg(size, write)
            if dst is None:
                return None
            src = ops.reg(size, write=False)
            lines, is_mem = [], False
            text = "%s %s, %s" % (op, dst, src)
        else:
            lines, dst, used = ops.mem(size, write=write, extra=32)
            offset = ops.reg(4, avoid=used)
            if offset is None:
                return None
            lines = lines + ["movzx %s, %s" % (offset, rng.choice(BYTE_SOURCES))]
            offset = R16[offset] if size == 2 else offset
            text = "%s %s, %s" % (op, dst, offset)
            is_mem = True
        lock = "lock " if is_mem and write and rng.random() < 0.3 else ""
        return ins(lines + [lock + text], defs="C", undefs="OSAPZ")

    def bit_scan(self):
        rng, ops = self.rng, self.ops
        size = rng.choice([2, 4])
        dst = ops.reg(size)
        if dst is None:
            return None
        lines, src, _, _ = ops.rm(size)
        bit = 1 << rng.randint(0, 8 * size - 1)
        if bit >= 1 << (8 * size - 1):
            bit = -bit
        return ins(lines + ["or %s, %d" % (src, bit), "%s %s, %s" % (rng.choice(["bsf", "bsr"]), dst, src)],
                   defs="Z", undefs="CPASO")

    def move(self):
        rng, ops = self.rng, self.ops
        size = self.size()
        how = rng.random()
        if how < 0.4:
            lines, dst, _, _ = ops.rm(size)
            src = ops.reg(size, write=False)
            return ins(lines + ["mov %s, %s" % (dst, src)])
        if how < 0.7:
            dst = ops.reg(size)
            if dst is None:
                return None
            lines, src, _, _ = ops.rm(size, write=False)
            return ins(lines + ["mov %s, %s" % (dst, src)])
        lines, dst, _, _ = ops.rm(size)
        return ins(lines + ["mov %s, %d" % (dst, ops.imm(size))])

    def extend(self):
        rng, ops = self.rng, self.ops
        dsize = rng.choice([2, 4, 4])
        ssize = 1 if dsize == 2 else rng.choice([1, 2])
        dst = ops.reg(dsize)
        if dst is None:
            return None
        lines, src, _, _ = ops.rm(ssize, write=False)
        return ins(lines + ["%s %s, %s" % (rng.choice(["movzx", "movsx"]), dst, src)])

    def lea(self):
        size = self.rng.choice([2, 4, 4, 4])
        dst = self.ops.reg(size)
        if dst is None:
            return None
        return ins(["lea %s, %s" % (dst, self.ops.lea_address())])

    def exchange(self):
        rng, ops = self.rng, self.ops
        what = rng.choice(["xchg", "xadd", "cmpxchg", "cmpxchg8b"])
        size = self.size()
        if what == "cmpxchg8b":
            if not self.free("eax", "edx"):
                return None
            lines, dst, _ = ops.mem(8)
            lock = "lock " if rng.random() < 0.5 else ""
            # It changes ZF alone, but qemu-i386 clears CF and OF too: they are not checked.
            # And where the comparison fails, qemu-i386's flags word carries stray bits (DF
            # among them, seed 5882) until the flags are next written: ZF goes through AH
            # (EAX is free here) and SAHF writes the flags from it.
            return ins(lines + [lock + "cmpxchg8b %s" % dst, "lahf", "and ah, 0x40", "sahf"], defs="Z",
                       undefs="CPASO")
        if what == "cmpxchg" and not self.free("eax"):
            return None
        lines, dst, is_mem, used = ops.rm(size)
        src = ops.reg(size)
        if src is None:
            return None
        lock = "lock " if is_mem and what != "xchg" and rng.random() < 0.5 else ""
        defs = "" if what == "xchg" else ARITH
        return ins(lines + ["%s%s %s, %s" % (lock, what, dst, src)], defs=defs)

    def convert(self):
        op = self.rng.choice(["cbw", "cwde", "cwd", "cdq"])
        if not self.free("eax") or (op in ("cwd", "cdq") and not self.free("edx")):
            return None
        return ins([op])

    def setcc(self):
        cc = self.cond()
        if cc is None:
            return None
        lines, dst, _, _ = self.ops.rm(1)
        return ins(lines + ["set%s %s" % (cc, dst)], reads=CONDITIONS[cc])

    def cmov(self):
        cc = self.cond()
        if cc is None:
            return None
        size = self.rng.choice([2, 4])
        dst = self.ops.reg(size)
        if dst is None:
            return None
        lines, src, _, _ = self.ops.rm(size, write=False)
        return ins(lines + ["cmov%s %s, %s" % (cc, dst, src)], reads=CONDITIONS[cc])

    def flag_bytes(self):
        if self.rng.random() < 0.5:
            if not self.free("eax") or not set("SZAPC") <= self.flags:
                return None
            return ins(["lahf"], reads="SZAPC")
        return ins(["sahf"], defs="SZAPC")

    def flags_stack(self):
        rng, ops = self.rng, self.ops
        if rng.random() < 0.5 and set(ARITH) <= self.flags:
            dst = ops.reg(4)
            if dst is None:
                return None
            return ins(["pushfd", "pop %s" % dst], reads=ARITH)
        src = ops.reg(4, write=False) if rng.random() < 0.7 else str(ops.imm(4))
        return ins(["push %s" % src, "and DWORD PTR [esp], 0x%x" % rng.choice([0x8d5, 0xcd5]), "popfd"], defs=ARITH)

    def stack_pair(self):
        rng, ops = self.rng, self.ops
        if rng.random() < 0.15 and not ops.reserved:
            lines = ["pushad"]
            for _ in range(rng.randint(0, 2)):
                slot = rng.choice([0, 1, 2, 3, 5, 6, 7])
                lines.append("mov DWORD PTR [esp+%d], %d" % (4 * slot, ops.imm(4)))
            return ins(lines + ["popad"])
        size = rng.choice([2, 4, 4])
        how = rng.random()
        if how < 0.4:
            lines = ["push %s" % ops.reg(size, write=False)]
        elif how < 0.7:
            lines, src, _ = ops.mem(size, write=False, allow_esp=False)
            lines = lines + ["push %s" % src]
        else:
            lines = ["%s %d" % ("pushw" if size == 2 else "push", ops.imm(size))]
        if rng.random() < 0.6:
            dst = ops.reg(size)
            if dst is None:
                return None
            return ins(lines + ["pop %s" % dst])
        more, dst, _ = ops.mem(size, allow_esp=False)
        return ins(lines + more + ["pop %s" % dst])

    def flag_ops(self):
        rng = self.rng
        op = rng.choice(["clc", "stc", "cmc", "cld", "std", "cld"])
        if op == "cmc":
            return ins(["cmc"], reads="C", defs="C") if "C" in self.flags else None
        return ins([op], defs="C" if op in ("clc", "stc") else "")

    def bcd(self):
        rng = self.rng
        if not self.free("eax"):
            return None
        op = rng.choice(["daa", "das", "aaa", "aas", "aam", "aad"])
        if op in ("daa", "das"):
            if not set("CA") <= self.flags:
                return None
            return ins([op], reads="CA", defs="CAPZS", undefs="O")
        if op in ("aaa", "aas"):
            if "A" not in self.flags:
                return None
            return ins([op], reads="A", defs="AC", undefs="OSZP")
        base = rng.choice([10, 10, rng.randint(1, 255)])
        return ins(["%s %d" % (op, base)], defs="SZP", undefs="OAC")

    def xlat(self):
        if not self.free("eax", "ebx"):
            return None
        return ins(["movzx ebx, %s" % self.rng.choice(BYTE_SOURCES), "lea ebx, [fuzz_buf+128+ebx]", "xlatb"])

    def nop(self):
        return ins([self.rng.choice(["nop", "xchg eax, eax", "nop DWORD PTR [eax+eax*1+0]", "pause"])])

    def bswap(self):
        dst = self.ops.reg(4)
        return ins(["bswap %s" % dst]) if dst else None

    # ---- strings ----
    def string(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["movs", "stos", "lods", "cmps", "scas"])
        suffix = rng.choice("bwd")
        uses = {"movs": ("esi", "edi"), "stos": ("edi",), "lods": ("esi",), "cmps": ("esi", "edi"), "scas": ("edi",)}[op]
        prefix = rng.choice(["", "rep"] if op in ("movs", "stos", "lods") else ["", "repe", "repne"])
        needed = list(uses) + (["ecx"] if prefix else []) + (["eax"] if op == "lods" else [])
        if not self.free(*needed):
            return None
        lines = []
        for reg in uses:
            lines.append("movzx %s, %s" % (reg, rng.choice(BYTE_SOURCES)))
            lines.append("lea %s, [fuzz_buf+%d+%s]" % (reg, STRING_BASE, reg))
        if prefix:
            lines.append("movzx ecx, %s" % rng.choice(BYTE_SOURCES))
        if rng.random() < 0.3:
            lines.append(rng.choice(["cld", "std"]))
        text = (prefix + " " if prefix else "") + op + suffix
        if op in ("cmps", "scas"):
            return ins(lines + [text], defs="" if prefix else ARITH)
        return ins(lines + [text])

    # ---- x87 ----
    def x87(self):
        rng, ops = self.rng, self.ops
        full = self.x87_80bit
        choices = [(self.x87_load, 5), (self.x87_store, 4), (self.x87_stack, 3), (self.x87_unary, 2),
                   (self.x87_compare, 4), (self.x87_control, 1)]
        if full:
            choices += [(self.x87_arith, 8), (self.x87_special, 2)]
        return self.pick(choices)

    def x87_load(self):
        rng, ops = self.rng, self.ops
        full = self.x87_80bit
        how = rng.random()
        if how < 0.15:
            i = rng.randint(0, 6)
            return ins(["fld st(%d)" % i], fpu="x87", dmin=i + 1, dmax=7, delta=1)
        if how < 0.3:
            consts = ["fld1", "fldz"] + (["fldpi", "fldl2e", "fldl2t", "fldlg2", "fldln2"] if full else [])
            return ins([rng.choice(consts)], fpu="x87", dmin=0, dmax=7, delta=1)
        kinds = [("fld", 4), ("fld", 8), ("fild", 2), ("fild", 4)]
        if full:
            kinds += [("fld", 10), ("fild", 8)]
        op, size = rng.choice(kinds)
        if size == 10 and op == "fld":
            # The integer bit set: no unnormals, which the translator takes at their face
            # value where the x87 calls them invalid operands.
            lines, src, _ = ops.mem(size, write=False, allow_esp=False)
            byte = src.replace("TBYTE PTR [", "BYTE PTR [").replace("]", "+7]")
            return ins(lines + ["or %s, 0x80" % byte, "%s %s" % (op, src)], defs="CPZSO", undefs="A", fpu="x87",
                       dmin=0, dmax=7, delta=1)
        lines, src, _ = ops.mem(size, write=False)
        return ins(lines + ["%s %s" % (op, src)], fpu="x87", dmin=0, dmax=7, delta=1)

    def x87_store(self):
        rng, ops = self.rng, self.ops
        how = rng.random()
        if how < 0.25:
            i = rng.randint(0, 7)
            if rng.random() < 0.5:
                return ins(["fst st(%d)" % i], fpu="x87", dmin=max(i + 1, 1), dmax=8, delta=0)
            return ins(["fstp st(%d)" % i], fpu="x87", dmin=max(i + 1, 1), dmax=8, delta=-1)
        op, size = rng.choice([("fst", 4), ("fst", 8), ("fstp", 4), ("fstp", 8), ("fstp", 10), ("fist", 2),
                               ("fist", 4), ("fistp", 2), ("fistp", 4), ("fistp", 8)]
                              + ([("fbstp", 10)] if self.x87_80bit else []))
        lines, dst, _ = ops.mem(size)
        return ins(lines + ["%s %s" % (op, dst)], fpu="x87", dmin=1, dmax=8, delta=-1 if op.endswith("p") else 0)

    def x87_stack(self):
        i = self.rng.randint(1, 7)
        return ins(["fxch st(%d)" % i], fpu="x87", dmin=i + 1, dmax=8, delta=0)

    def x87_unary(self):
        rng = self.rng
        op = rng.choice(["fchs", "fabs", "frndint", "fxtract"])
        if op == "fxtract":
            return ins([op], fpu="x87", dmin=1, dmax=7, delta=1)
        return ins([op], fpu="x87", dmin=1, dmax=8, delta=0)

    def x87_compare(self):
        rng, ops = self.rng, self.ops
        how = rng.random()
        if how < 0.3:
            i = rng.randint(0, 7)
            op = rng.choice(["fcomi", "fucomi", "fcomip", "fucomip"])
            return ins(["%s st, st(%d)" % (op, i)], defs="ZPC", undefs="OSA", fpu="x87", dmin=max(i + 1, 1),
                       dmax=8, delta=-1 if op.endswith("p") else 0)
        if how < 0.4:
            cc = self.cond()
            fcc = {"b": "b", "ae": "nb", "e": "e", "ne": "ne", "be": "be", "a": "nbe", "p": "u", "np": "nu"}
            valid = [c for c in fcc if set(CONDITIONS[c]) <= self.flags]
            if not valid:
                return None
            c = rng.choice(valid)
            i = rng.randint(0, 7)
            return ins(["fcmov%s st, st(%d)" % (fcc[c], i)], reads=CONDITIONS[c], fpu="x87", dmin=max(i + 1, 1),
                       dmax=8, delta=0)
        pick = rng.random()
        lines = []
        if pick < 0.4:
            i = rng.randint(1, 7)
            op = rng.choice(["fcom", "fcomp", "fucom", "fucomp"])
            lines.append("%s st(%d)" % (op, i))
            dmin, delta = i + 1, -1 if op.endswith("p") else 0
        elif pick < 0.55:
            op = rng.choice(["fcompp", "fucompp"])
            lines.append(op)
            dmin, delta = 2, -2
        elif pick < 0.7:
            lines.append(rng.choice(["ftst", "fxam"]))
            dmin, delta = 1, 0
        else:
            op, size = rng.choice([("fcom", 4), ("fcom", 8), ("fcomp", 4), ("fcomp", 8), ("ficom", 2), ("ficom", 4),
                                   ("ficomp", 2), ("ficomp", 4)])
            more, src, _ = ops.mem(size, write=False)
            lines += more + ["%s %s" % (op, src)]
            dmin, delta = 1, -1 if op.endswith("p") else 0
        # The condition codes C0, C2 and C3, through AX or memory (not C1, which qemu-i386 leaves
        # as it was where the x87 clears it).
        if rng.random() < 0.6 and self.free("eax"):
            lines += ["fnstsw ax", "and eax, 0xffff4500"]
            if rng.random() < 0.6:
                lines.append("sahf")
                return ins(lines, defs=ARITH, fpu="x87", dmin=dmin, dmax=8, delta=delta)
            return ins(lines, defs="CPZSO", undefs="A", fpu="x87", dmin=dmin, dmax=8, delta=delta)
        more, dst, _ = ops.mem(2)
        lines += more + ["fnstsw %s" % dst, "and %s, 0x4500" % dst]
        return ins(lines, defs="CPZSO", undefs="A", fpu="x87", dmin=dmin, dmax=8, delta=delta)

    def x87_control(self):
        rng, ops = self.rng, self.ops
        how = rng.random()
        if how < 0.5:
            lines, dst, _ = ops.mem(2, allow_esp=False)
            word = 0x037f | (rng.randint(0, 3) << 10)
            return ins(lines + ["mov %s, 0x%x" % (dst, word), "fldcw %s" % dst], fpu="x87", dmin=0, dmax=8, delta=0)
        if how < 0.7:
            lines, dst, _ = ops.mem(2)
            return ins(lines + ["fnstcw %s" % dst], fpu="x87", dmin=0, dmax=8, delta=0)
        if how < 0.8:
            return ins(["fninit"], fpu="x87", setdepth=0)
        return ins([rng.choice(["fnclex", "fnop", "fwait"])], fpu="x87", dmin=0, dmax=8, delta=0)

    def x87_arith(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"])
        how = rng.random()
        if how < 0.3:
            i = rng.randint(0, 7)
            return ins(["%s st, st(%d)" % (op, i)], fpu="x87", dmin=max(i + 1, 1), dmax=8, delta=0)
        if how < 0.5:
            i = rng.randint(1, 7)
            return ins(["%s st(%d), st" % (op, i)], fpu="x87", dmin=i + 1, dmax=8, delta=0)
        if how < 0.65:
            i = rng.randint(1, 7)
            return ins(["%sp st(%d), st" % (op, i)], fpu="x87", dmin=i + 1, dmax=8, delta=-1)
        size = rng.choice([4, 8, 2, 4])
        lines, src, _ = ops.mem(size, write=False)
        name = op if (size == 8 or (size == 4 and rng.random() < 0.5)) else "fi" + op[1:]
        if size == 2:
            name = "fi" + op[1:]
        return ins(lines + ["%s %s" % (name, src)], fpu="x87", dmin=1, dmax=8, delta=0)

    def x87_special(self):
        op = self.rng.choice(["fsqrt", "fscale", "fprem", "fprem1"])
        return ins([op], fpu="x87", dmin=1 if op == "fsqrt" else 2, dmax=8, delta=0)

    # ---- MMX ----
    MMX_BINARY = ["paddb", "paddw", "paddd", "paddq", "psubb", "psubw", "psubd", "psubq", "paddsb", "paddsw",
                  "paddusb", "paddusw", "psubsb", "psubsw", "psubusb", "psubusw", "pmullw", "pmulhw", "pmulhuw",
                  "pmaddwd", "pmuludq", "pcmpeqb", "pcmpeqw", "pcmpeqd", "pcmpgtb", "pcmpgtw", "pcmpgtd", "pand",
                  "pandn", "por", "pxor", "packsswb", "packssdw", "packuswb", "punpckhbw", "punpckhwd", "punpckhdq",
                  "punpcklbw", "punpcklwd", "punpckldq", "pavgb", "pavgw", "pmaxsw", "pmaxub", "pminsw", "pminub",
                  "psadbw"]
    SHIFTS = ["psllw", "pslld", "psllq", "psrlw", "psrld", "psrlq", "psraw", "psrad"]

    def mm(self):
        return "mm%d" % self.rng.randint(0, 7)

    def xmm(self):
        return "xmm%d" % self.rng.randint(0, 7)

    def mmx(self):
        rng, ops = self.rng, self.ops
        how = rng.random()
        if how < 0.45:
            op = rng.choice(self.MMX_BINARY)
            if rng.random() < 0.6:
                return ins(["%s %s, %s" % (op, self.mm(), self.mm())], fpu="mmx")
            lines, src, _ = ops.mem(4 if op.startswith("punpckl") else 8, write=False)
            return ins(lines + ["%s %s, %s" % (op, self.mm(), src)], fpu="mmx")
        if how < 0.55:
            op = rng.choice(self.SHIFTS)
            pick = rng.random()
            if pick < 0.6:
                return ins(["%s %s, %d" % (op, self.mm(), rng.choice([0, 1, 7, 8, 15, 16, 31, 32, 63, 64, rng.randint(0, 255)]))], fpu="mmx")
            if pick < 0.8:
                return ins(["%s %s, %s" % (op, self.mm(), self.mm())], fpu="mmx")
            lines, src, _ = ops.mem(8, write=False)
            return ins(lines + ["%s %s, %s" % (op, self.mm(), src)], fpu="mmx")
        if how < 0.75:
            pick = rng.randint(0, 5)
            if pick == 0:
                lines, src, _, _ = ops.rm(4, write=False)
                return ins(lines + ["movd %s, %s" % (self.mm(), src)], fpu="mmx")
            if pick == 1:
                lines, dst, _, _ = ops.rm(4)
                return ins(lines + ["movd %s, %s" % (dst, self.mm())], fpu="mmx")
            if pick == 2:
                return ins(["movq %s, %s" % (self.mm(), self.mm())], fpu="mmx")
            if pick == 3:
                lines, src, _ = ops.mem(8, write=False)
                return ins(lines + ["movq %s, %s" % (self.mm(), src)], fpu="mmx")
            lines, dst, _ = ops.mem(8)
            return ins(lines + ["%s %s, %s" % (rng.choice(["movq", "movntq"]), dst, self.mm())], fpu="mmx")
        pick = rng.randint(0, 10)
        if pick == 0:
            if rng.random() < 0.5:
                return ins(["pshufw %s, %s, %d" % (self.mm(), self.mm(), rng.randint(0, 255))], fpu="mmx")
            lines, src, _ = ops.mem(8, write=False)
            return ins(lines + ["pshufw %s, %s, %d" % (self.mm(), src, rng.randint(0, 255))], fpu="mmx")
        if pick == 1:
            if rng.random() < 0.5:
                src = ops.reg(4, write=False)
                return ins(["pinsrw %s, %s, %d" % (self.mm(), src, rng.randint(0, 7))], fpu="mmx")
            lines, src, _ = ops.mem(2, write=False)
            return ins(lines + ["pinsrw %s, %s, %d" % (self.mm(), src, rng.randint(0, 7))], fpu="mmx")
        if pick in (2, 3):
            dst = ops.reg(4)
            if dst is None:
                return None
            if pick == 2:
                return ins(["pextrw %s, %s, %d" % (dst, self.mm(), rng.randint(0, 7))], fpu="mmx")
            return ins(["pmovmskb %s, %s" % (dst, self.mm())], fpu="mmx")
        if pick == 4:
            if not self.free("edi"):
                return None
            return ins(["movzx edi, %s" % rng.choice(BYTE_SOURCES), "lea edi, [fuzz_buf+128+edi]",
                        "maskmovq %s, %s" % (self.mm(), self.mm())], fpu="mmx")
        if pick in (5, 6):
            op = rng.choice(["cvtpi2ps", "cvtpi2pd"])
            if rng.random() < 0.5:
                return ins(["%s %s, %s" % (op, self.xmm(), self.mm())], fpu="mmx")
            lines, src, _ = ops.mem(8, write=False)
            return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)], fpu="mmx")
        if pick in (7, 8):
            op = rng.choice(["cvtps2pi", "cvttps2pi", "cvtpd2pi", "cvttpd2pi"])
            if rng.random() < 0.5:
                return ins(["%s %s, %s" % (op, self.mm(), self.xmm())], fpu="mmx")
            size = 8 if "ps" in op else 16
            lines, src, _ = ops.mem(size, align=size == 16, write=False)
            return ins(lines + ["%s %s, %s" % (op, self.mm(), src)], fpu="mmx")
        if pick == 9:
            return ins(["movq2dq %s, %s" % (self.xmm(), self.mm())], fpu="mmx")
        return ins(["movdq2q %s, %s" % (self.mm(), self.xmm())], fpu="mmx")

    # ---- SSE and SSE2 ----
    SSE_INT = MMX_BINARY + ["punpcklqdq", "punpckhqdq"]

    def sse(self):
        makers = [(self.sse_move, 6), (self.sse_float, 8), (self.sse_logic, 2), (self.sse_compare, 3),
                  (self.sse_shuffle, 2), (self.sse_convert, 4), (self.sse_integer, 8), (self.sse_misc, 2)]
        return self.pick(makers)

    def clamp(self, reg, kind, nonzero=False, positive=False):
        width = "ps" if kind in ("ps", "ss") else "pd"
        table = "pos" if positive else "clamp"
        lines = ["and%s %s, XMMWORD PTR [fuzz_%s_%s]" % (width, reg, table, width)]
        if nonzero:
            lines.append("or%s %s, XMMWORD PTR [fuzz_nz_%s]" % (width, reg, width))
        return lines

    def sse_float(self):
        rng, ops = self.rng, self.ops
        op = rng.choice(["add", "sub", "mul", "div", "min", "max", "sqrt"])
        kind = rng.choice(["ps", "ss", "pd", "sd"])
        dst = self.xmm()
        lines = []
        if op != "sqrt":
            lines += self.clamp(dst, kind)
        if rng.random() < 0.6:
            src = self.xmm()
            if src == dst and op == "div":
                src = "xmm%d" % ((int(dst[3]) + 1) % 8)
            lines += self.clamp(src, kind, nonzero=op == "div", positive=op == "sqrt")
        else:
            size = {"ps": 16, "pd": 16, "ss": 4, "sd": 8}[kind]
            more, src, _ = ops.mem(size, region="fconst", write=False)
            lines += more
        return ins(lines + ["%s%s %s, %s" % (op, kind, dst, src)])

    def xmm_or_mem(self, size=16, align=True, region="buf"):
        if self.rng.random() < 0.6:
            return [], self.xmm()
        lines, src, _ = self.ops.mem(size, align=align and size == 16, write=False, region=region)
        return lines, src

    def sse_move(self):
        rng, ops = self.rng, self.ops
        pick = rng.randint(0, 11)
        if pick <= 1:
            op = rng.choice(["movaps", "movapd", "movdqa", "movups", "movupd", "movdqu"])
            aligned = op in ("movaps", "movapd", "movdqa")
            if pick == 0:
                lines, src = self.xmm_or_mem(16, aligned)
                return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])
            lines, dst, _ = ops.mem(16, align=aligned)
            return ins(lines + ["%s %s, %s" % (op, dst, self.xmm())])
        if pick == 2:
            op, size = rng.choice([("movss", 4), ("movsd", 8)])
            how = rng.randint(0, 2)
            if how == 0:
                return ins(["%s %s, %s" % (op, self.xmm(), self.xmm())])
            lines, mem, _ = ops.mem(size, write=how == 2)
            if how == 1:
                return ins(lines + ["%s %s, %s" % (op, self.xmm(), mem)])
            return ins(lines + ["%s %s, %s" % (op, mem, self.xmm())])
        if pick == 3:
            op = rng.choice(["movlps", "movhps", "movlpd", "movhpd"])
            if rng.random() < 0.5:
                lines, src, _ = ops.mem(8, write=False)
                return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])
            lines, dst, _ = ops.mem(8)
            return ins(lines + ["%s %s, %s" % (op, dst, self.xmm())])
        if pick == 4:
            return ins(["%s %s, %s" % (rng.choice(["movhlps", "movlhps"]), self.xmm(), self.xmm())])
        if pick == 5:
            lines, src, _, _ = ops.rm(4, write=False)
            return ins(lines + ["movd %s, %s" % (self.xmm(), src)])
        if pick == 6:
            lines, dst, _, _ = ops.rm(4)
            return ins(lines + ["movd %s, %s" % (dst, self.xmm())])
        if pick == 7:
            how = rng.randint(0, 2)
            if how == 0:
                return ins(["movq %s, %s" % (self.xmm(), self.xmm())])
            lines, mem, _ = ops.mem(8, write=how == 2)
            if how == 1:
                return ins(lines + ["movq %s, %s" % (self.xmm(), mem)])
            return ins(lines + ["movq %s, %s" % (mem, self.xmm())])
        if pick == 8:
            lines, dst, _ = ops.mem(16, align=True)
            return ins(lines + ["%s %s, %s" % (rng.choice(["movntps", "movntpd", "movntdq"]), dst, self.xmm())])
        if pick == 9:
            src = ops.reg(4, write=False)
            lines, dst, _ = ops.mem(4, avoid=())
            return ins(lines + ["movnti %s, %s" % (dst, src)])
        if pick == 10:
            dst = ops.reg(4)
            if dst is None:
                return None
            op = rng.choice(["movmskps", "movmskpd", "pmovmskb"])
            return ins(["%s %s, %s" % (op, dst, self.xmm())])
        if not self.free("edi"):
            return None
        return ins(["movzx edi, %s" % rng.choice(BYTE_SOURCES), "lea edi, [fuzz_buf+128+edi]",
                    "maskmovdqu %s, %s" % (self.xmm(), self.xmm())])

    def sse_logic(self):
        op = self.rng.choice(["andps", "andnps", "orps", "xorps", "andpd", "andnpd", "orpd", "xorpd"])
        lines, src = self.xmm_or_mem()
        return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])

    def sse_compare(self):
        rng, ops = self.rng, self.ops
        if rng.random() < 0.5:
            kind = rng.choice(["ps", "ss", "pd", "sd"])
            size = {"ps": 16, "pd": 16, "ss": 4, "sd": 8}[kind]
            lines, src = self.xmm_or_mem(size)
            return ins(lines + ["cmp%s %s, %s, %d" % (kind, self.xmm(), src, rng.randint(0, 7))])
        op = rng.choice(["comiss", "ucomiss", "comisd", "ucomisd"])
        lines, src = self.xmm_or_mem(4 if op.endswith("ss") else 8)
        return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)], defs=ARITH)

    def sse_shuffle(self):
        rng = self.rng
        op = rng.choice(["shufps", "shufpd", "unpcklps", "unpckhps", "unpcklpd", "unpckhpd"])
        lines, src = self.xmm_or_mem()
        if op.startswith("shuf"):
            return ins(lines + ["%s %s, %s, %d" % (op, self.xmm(), src, rng.randint(0, 255))])
        return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])

    def sse_convert(self):
        rng, ops = self.rng, self.ops
        pick = rng.randint(0, 3)
        if pick == 0:
            op = rng.choice(["cvtsi2ss", "cvtsi2sd"])
            lines, src, _, _ = ops.rm(4, write=False)
            return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])
        if pick == 1:
            op = rng.choice(["cvtss2si", "cvttss2si", "cvtsd2si", "cvttsd2si"])
            dst = ops.reg(4)
            if dst is None:
                return None
            lines, src = self.xmm_or_mem(4 if "ss" in op else 8)
            return ins(lines + ["%s %s, %s" % (op, dst, src)])
        op, size = rng.choice([("cvtss2sd", 4), ("cvtsd2ss", 8), ("cvtps2pd", 8), ("cvtpd2ps", 16), ("cvtdq2ps", 16),
                               ("cvtps2dq", 16), ("cvttps2dq", 16), ("cvtdq2pd", 8), ("cvtpd2dq", 16),
                               ("cvttpd2dq", 16)])
        lines, src = self.xmm_or_mem(size)
        return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])

    def sse_integer(self):
        rng, ops = self.rng, self.ops
        pick = rng.random()
        if pick < 0.55:
            op = rng.choice(self.SSE_INT)
            lines, src = self.xmm_or_mem()
            return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])
        if pick < 0.75:
            op = rng.choice(self.SHIFTS + ["pslldq", "psrldq"])
            if op.endswith("dq") or rng.random() < 0.6:
                count = rng.choice([0, 1, 3, 7, 8, 15, 16, 31, 32, 63, 64, rng.randint(0, 255)])
                return ins(["%s %s, %d" % (op, self.xmm(), count)])
            lines, src = self.xmm_or_mem()
            return ins(lines + ["%s %s, %s" % (op, self.xmm(), src)])
        if pick < 0.88:
            op = rng.choice(["pshufd", "pshuflw", "pshufhw"])
            lines, src = self.xmm_or_mem()
            return ins(lines + ["%s %s, %s, %d" % (op, self.xmm(), src, rng.randint(0, 255))])
        if rng.random() < 0.5:
            if rng.random() < 0.5:
                src = ops.reg(4, write=False)
                return ins(["pinsrw %s, %s, %d" % (self.xmm(), src, rng.randint(0, 7))])
            lines, src, _ = ops.mem(2, write=False)
            return ins(lines + ["pinsrw %s, %s, %d" % (self.xmm(), src, rng.randint(0, 7))])
        dst = ops.reg(4)
        if dst is None:
            return None
        return ins(["pextrw %s, %s, %d" % (dst, self.xmm(), rng.randint(0, 7))])

    def sse_misc(self):
        rng, ops = self.rng, self.ops
        pick = rng.randint(0, 4)
        if pick == 0:
            lines, dst, _ = ops.mem(4, allow_esp=False)
            word = 0x1f80 | (rng.randint(0, 3) << 13)
            return ins(lines + ["mov %s, 0x%x" % (dst, word), "ldmxcsr %s" % dst])
        if pick == 1:
            lines, dst, _ = ops.mem(4)
            return ins(lines + ["stmxcsr %s" % dst, "and %s, 0xffc0" % dst], defs="CPZSO", undefs="A")
        if pick == 2:
            return ins([rng.choice(["lfence", "mfence", "sfence"])])
        lines, dst, _ = ops.mem(1, write=False)
        return ins(lines + ["%s %s" % (rng.choice(["clflush", "prefetcht0", "prefetchnta", "prefetcht2"]), dst)])
