"""Builds a random program from a seed: its structure (straight-line code, forward
branches on every condition, if-else, switches through jump tables, counted loops in
every form, calls of subroutines with and without frames and arguments) and its initial
state, which the same seed always gives."""

import random
import struct

from instructions import Instructions, ins, ARITH
from operands import Operands, R32, BYTE_SOURCES, BUFFER_BYTES, FCONST_BYTES, BASE_LOW
from program import ALL_FLAGS, CONDITIONS, LOOP_FORMS, Emitter, batch

ROUNDS = 160


class Generator:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        self.x87_80bit = seed % 2 == 1
        self.ops = Operands(self.rng)
        self.ins = Instructions(self.rng, self.ops, self.x87_80bit)
        self.subs = []
        self.in_sub = False

    @property
    def flags(self):
        return self.ins.flags

    @flags.setter
    def flags(self, value):
        self.ins.flags = set(value)

    def simple(self):
        rng = self.rng
        r = rng.random()
        if r < 0.42:
            item = self.ins.integer()
        elif r < 0.47:
            item = self.ins.string()
        elif r < 0.62:
            item = self.ins.x87()
        elif r < 0.74:
            item = self.ins.mmx()
        else:
            item = self.ins.sse()
        if item is None:
            item = ins(["nop"])
        self.flags = (self.flags - set(item["undefs"])) | set(item["defs"])
        return item

    def define_flags(self):
        """An instruction that defines every arithmetic flag, for a reader to follow."""
        rng, ops = self.rng, self.ops
        op = rng.choice(["cmp", "sub", "add", "neg", "cmp", "sbb"])
        size = rng.choice([1, 2, 4, 4])
        if op == "sbb" and "C" not in self.flags:
            op = "cmp"
        reads = "C" if op == "sbb" else ""
        if op == "neg":
            lines, dst, _, _ = ops.rm(size)
            item = ins(lines + ["neg %s" % dst], defs=ARITH)
        else:
            lines, dst, _, _ = ops.rm(size, write=op != "cmp")
            if rng.random() < 0.5:
                src = str(ops.imm(size))
            else:
                src = ops.reg(size, write=False)
            item = ins(lines + ["%s %s, %s" % (op, dst, src)], reads=reads, defs=ARITH)
        self.flags = self.flags | set(ARITH)
        return item

    def block(self, count, depth):
        items = []
        for _ in range(count):
            items += self.statement(depth)
        return items

    def statement(self, depth):
        rng = self.rng
        r = rng.random()
        if depth >= 3 or r < 0.72:
            return [self.simple()]
        out = []
        if r < 0.82:
            if rng.random() < 0.5 or not any(set(need) <= self.flags for need in CONDITIONS.values()):
                out.append(self.define_flags())
            cc = self.ins.cond()
            start = set(self.flags)
            if rng.random() < 0.6:
                body = self.block(rng.randint(1, 6), depth + 1)
                self.flags = start & self.flags
                out.append({"k": "if", "cc": cc, "body": body})
            else:
                a = self.block(rng.randint(1, 5), depth + 1)
                a_end = set(self.flags)
                self.flags = start
                b = self.block(rng.randint(1, 5), depth + 1)
                self.flags = a_end & self.flags
                out.append({"k": "ifelse", "cc": cc, "a": a, "b": b})
            return out
        if r < 0.9:
            return [self.loop(depth)]
        if r < 0.94 and not self.in_sub:
            return [self.call()]
        if r < 0.97:
            return [self.switch(depth)]
        start = set(self.flags)
        body = self.block(rng.randint(1, 4), depth + 1)
        self.flags = start & self.flags
        return [{"k": "jecxz", "body": body}]

    def loop(self, depth):
        rng, ops = self.rng, self.ops
        forms = list(LOOP_FORMS)
        form = rng.choice(forms)
        _, defs, undefs, reads, needs = LOOP_FORMS[form]
        item = {"k": "loop", "form": form, "n": rng.randint(1, 12)}
        reg = None
        if needs == "ecx":
            if "ecx" in ops.reserved:
                form = "mem_sub"
                item["form"] = form
                _, defs, undefs, reads, needs = LOOP_FORMS[form]
            else:
                reg = "ecx"
        elif needs == "any":
            free = ops.free32()
            if not free:
                form = "mem_dec"
                item["form"] = form
                _, defs, undefs, reads, needs = LOOP_FORMS[form]
            else:
                reg = rng.choice(free)
        if reg:
            item["reg"] = reg
            ops.reserved.add(reg)
        else:
            item["ctr"] = True
        start = set(self.flags)
        # The top's flags: those defined on entry that the loop's end defines again.
        self.flags = start & set(defs)
        body = self.block(rng.randint(1, 8), depth + 1)
        if reads and not set(reads) <= self.flags:
            body.append(self.define_flags())
        self.flags = (self.flags - set(undefs)) | set(defs)
        if reg:
            ops.reserved.discard(reg)
        item["body"] = body
        return item

    def call(self):
        rng, ops = self.rng, self.ops
        reserved = set(ops.reserved)
        usable = [sub for sub in self.subs if reserved <= set(sub["avoid"])]
        if usable and rng.random() < 0.5:
            sub = rng.choice(usable)
        else:
            sub = self.make_sub(reserved)
        how = rng.choice(["direct", "direct", "reg", "table"])
        item = {"k": "call", "sub": sub["name"], "how": how}
        if how == "reg":
            reg = ops.reg(4)
            if reg is None:
                item["how"] = "direct"
            else:
                item["reg"] = reg
        if sub["args"]:
            item["arg"] = rng.choice(R32 + [str(ops.imm(4))])
        self.flags = set(sub["exit_flags"])
        return item

    def make_sub(self, reserved):
        rng, ops = self.rng, self.ops
        frame = rng.choice(["plain", "plain", "enter", "push"])
        name = "fuzz_sub%d" % len(self.subs)
        locals_ = rng.choice([16, 32, 48, 64])
        avoid = set(reserved)
        if frame != "plain":
            avoid.add("ebp")
        depth = rng.randint(0, 4)
        sub = {"name": name, "frame": frame, "locals": locals_ if frame != "plain" else 0, "args": rng.randint(0, 2),
               "fpu": ["mmx", 0] if rng.random() < 0.2 else ["x87", depth], "avoid": sorted(avoid)}
        saved_flags, saved_reserved, saved_frame = set(self.flags), set(ops.reserved), ops.frame_locals
        ops.reserved = set(avoid)
        ops.frame_locals = sub["locals"]
        self.flags = set()
        self.in_sub = True
        sub["body"] = self.block(rng.randint(3, 14), 1)
        self.in_sub = False
        sub["exit_flags"] = sorted(self.flags)
        ops.reserved, ops.frame_locals = saved_reserved, saved_frame
        self.flags = saved_flags
        self.subs.append(sub)
        return sub

    def switch(self, depth):
        rng, ops = self.rng, self.ops
        reg = ops.reg(4)
        if reg is None:
            return self.simple()
        start = set(self.flags)
        cases = []
        merged = None
        for _ in range(rng.randint(2, 4)):
            self.flags = start
            cases.append(self.block(rng.randint(1, 4), depth + 1))
            merged = set(self.flags) if merged is None else merged & self.flags
        self.flags = merged
        table = [rng.randrange(len(cases)) for _ in range(256)]
        return {"k": "switch", "src8": rng.choice(BYTE_SOURCES), "reg": reg, "cases": cases, "table": table}

    # ---- initial state ----
    def value64(self):
        """Eight bytes as a mix of integers and floating-point patterns."""
        rng = self.rng
        r = rng.random()
        if r < 0.3:
            return rng.getrandbits(64)
        if r < 0.5:
            return struct.unpack("<Q", struct.pack("<d", rng.uniform(-1e6, 1e6) * 2.0 ** rng.randint(-30, 30)))[0]
        if r < 0.65:
            a = struct.unpack("<I", struct.pack("<f", rng.uniform(-1000, 1000)))[0]
            b = struct.unpack("<I", struct.pack("<f", rng.choice([0.5, -3.0, 1e-3, 7.25, 1e30])))[0]
            return a | (b << 32)
        if r < 0.8:
            return rng.choice([0, 1, 0xffffffffffffffff, 0x8000000000000000, 0x7fffffffffffffff, 0x80000000,
                               0x7ff0000000000000, 0xfff8000000000000, 0x0000000000000001, 0x000fffffffffffff,
                               0x7f8000007fc00000, 0x3ff0000000000000, 0xbff0000000000000])
        return rng.getrandbits(16) | (rng.getrandbits(16) << 32)

    def double_value(self):
        rng = self.rng
        r = rng.random()
        if r < 0.6:
            return rng.uniform(-1e4, 1e4) * 2.0 ** rng.randint(-20, 20)
        if r < 0.8:
            return float(rng.randint(-1000, 1000))
        return rng.choice([0.0, -0.0, 1.0, -1.0, 0.5, float("inf"), -float("inf"), 1e300, 5e-324, 2.0 ** -1022])

    def extended(self, value):
        """The 80-bit form of a double."""
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        sign = bits >> 63
        exponent = (bits >> 52) & 0x7ff
        mantissa = bits & ((1 << 52) - 1)
        if exponent == 0 and mantissa == 0:
            e, m = 0, 0
        elif exponent == 0x7ff:
            e, m = 0x7fff, (1 << 63) | (mantissa << 11)
        elif exponent == 0:
            shift = 52 - mantissa.bit_length() + 1
            e, m = 1 - 1023 + 16383 - shift, (mantissa << (11 + shift))
        else:
            e, m = exponent - 1023 + 16383, (1 << 63) | (mantissa << 11)
        return struct.pack("<QH", m, (sign << 15) | e)

    def initial_state(self, depth):
        rng = self.rng
        buf = []
        for _ in range(BUFFER_BYTES // 8):
            v = self.value64()
            buf += [v & 0xffffffff, v >> 32]
        fconst = []
        for _ in range(FCONST_BYTES // 4):
            fconst.append(((119 + rng.randint(0, 16)) << 23) | rng.getrandbits(23))
        regs = [rng.choice([rng.getrandbits(32), rng.getrandbits(8), 0xffffffff, 0x80000000]) for _ in range(8)]
        regs.append((rng.getrandbits(32) & 0x8d5) | 0x202)
        fx = bytearray(512)
        top = (8 - depth) & 7
        struct.pack_into("<HHB", fx, 0, 0x037f, top << 11, 0)
        tags = 0
        for j in range(depth):
            tags |= 1 << ((top + j) & 7)
        fx[4] = tags
        struct.pack_into("<I", fx, 24, 0x1f80)
        for j in range(8):
            if self.x87_80bit and rng.random() < 0.3:
                exponent = rng.getrandbits(16)
                significand = rng.getrandbits(63) | ((exponent & 0x7fff) != 0) << 63
                raw = struct.pack("<QH", significand, exponent)
            else:
                raw = self.extended(self.double_value())
            fx[32 + 16 * j:32 + 16 * j + 10] = raw
        for i in range(16):
            v = self.value64()
            struct.pack_into("<Q", fx, 160 + 8 * i, v)
        return {
            "buf": buf, "fconst": fconst, "regs": regs, "fx": list(fx),
            "fuzz_ptrs": [BASE_LOW + rng.randrange(256) for _ in range(256)],
            "fuzz_aptrs": [BASE_LOW + 16 * rng.randrange(16) for _ in range(256)],
            "fuzz_fptrs": [16 * rng.randrange(FCONST_BYTES // 32) for _ in range(256)],
        }

    def generate(self):
        rng = self.rng
        depth = rng.randint(0, 5)
        self.flags = set(ALL_FLAGS)
        main = self.block(rng.randint(25, 60), 0)
        program = {"seed": self.seed, "x87_80bit": self.x87_80bit, "rounds": ROUNDS, "depth": depth,
                   "main": main, "subs": self.subs}
        program.update(self.initial_state(depth))
        return program


def generate(seed):
    return Generator(seed).generate()


def assembly(program):
    return Emitter(program).emit()


def batch_assembly(programs):
    return batch(programs)
