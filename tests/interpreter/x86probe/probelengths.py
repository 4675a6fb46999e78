#!/usr/bin/env python3
"""The lengths the i686 assembler gives the instructions of probe case tables.

    probelengths.py OUT.inc OBJDUMP AS OBJCOPY TABLE.py...

The tables hand-encode their instructions. For every distinct instruction of each table
this disassembles the bytes (objdump), assembles that text again (as) and writes one C++
initialiser per instruction to OUT.inc:

    {"table", "first case's name", {bytes...}, byte count, assembled length, "disassembly"},

The decoder length tests decode the bytes and expect the assembled length. Where the
assembler takes a shorter displacement than the bytes carry (a zero or small displacement
in a wider field), the same text is assembled again with the {disp8} or {disp32} pseudo
prefix, and that length is taken when its bytes are the table's. An undefined encoding
(objdump says "(bad)", or LOCK before an instruction that cannot take it; the tables expect
SIGILL for it) has no assembled length: it is left out and listed at the head of OUT.inc.
A text the assembler refuses otherwise is a build error."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from probegen import load_table  # noqa: E402

STRIDE = 32          # bytes per instruction in the disassembled image: more than the longest
PADDING = 0x90       # NOP after each instruction, so a longer decoding shows in the listing
LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$")
ERROR = re.compile(r"^[^:]*:(\d+): Error: (.*)$")
PSEUDO_PREFIXES = ("{disp8} ", "{disp32} ")
# What objdump shows on a line of its own before the instruction it belongs to.
PREFIXES = {"lock", "data16", "addr16", "rep", "repz", "repnz", "cs", "ds", "es", "ss", "fs", "gs"}


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def case_bytes(tables):
    """(table, name, bytes) for the first case of each distinct byte string of a table."""
    found = []
    for path in tables:
        table = os.path.splitext(os.path.basename(path))[0]
        seen = set()
        for c in load_table(path):
            code = bytes(c["code"])
            if code not in seen:
                seen.add(code)
                found.append((table, c["name"], code))
    return found


def disassemble(objdump, work, codes):
    """Per code: the objdump lines (text, byte count) of the instructions that start within
    its bytes."""
    image = bytearray()
    for code in codes:
        image += code + bytes([PADDING]) * (STRIDE - len(code))
    path = os.path.join(work, "image")
    with open(path, "wb") as f:
        f.write(image)
    status, out, err = run(objdump, "-D", "-z", "-b", "binary", "-m", "i386", "--insn-width=16", path)
    if status != 0:
        sys.exit("objdump failed: " + err)
    lines = [[] for _ in codes]
    for line in out.splitlines():
        m = LINE.match(line)
        if m is None:
            continue
        address = int(m.group(1), 16)
        slot, offset = divmod(address, STRIDE)
        if offset < len(codes[slot]):
            lines[slot].append((m.group(3).strip(), len(m.group(2).split())))
    return lines


def assemble(assembler, objcopy, work, texts):
    """The assembled bytes of each text (a list of statements), or the assembler's error."""
    source = []
    where = {}
    for i, statements in enumerate(texts):
        source.append("s%d:" % i)
        for statement in statements:
            where[len(source) + 1] = i
            source.append("\t" + statement)
        source.append("e%d:" % i)
    source.append("\t.section .lengths, \"a\"")
    source += ["\t.long e%d - s%d" % (i, i) for i in range(len(texts))]
    path = os.path.join(work, "text.s")
    with open(path, "w") as f:
        f.write("\n".join(source) + "\n")
    obj = os.path.join(work, "text.o")
    status, _, err = run(assembler, "--32", "-o", obj, path)
    if status != 0:
        errors = {}
        for line in err.splitlines():
            m = ERROR.match(line)
            if m is not None and int(m.group(1)) in where:
                errors.setdefault(where[int(m.group(1))], m.group(2))
        if not errors:
            sys.exit("the assembler failed: " + err)
        return errors
    sections = {}
    for name in (".text", ".lengths"):
        out = os.path.join(work, name[1:] + ".bin")
        status, _, err = run(objcopy, "-O", "binary", "--only-section=" + name, obj, out)
        if status != 0:
            sys.exit("objcopy failed: " + err)
        with open(out, "rb") as f:
            sections[name] = f.read()
    result = {}
    at = 0
    for i in range(len(texts)):
        length = int.from_bytes(sections[".lengths"][4 * i:4 * i + 4], "little")
        result[i] = sections[".text"][at:at + length]
        at += length
    return result


def c_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def split(code, lines):
    """The instructions of one case's bytes, as objdump divides them: (bytes, statements); a
    prefix objdump shows on a line of its own goes with the instruction after it."""
    pieces = []
    statements, at, start = [], 0, 0
    for text, count in lines:
        statements.append(text)
        at += count
        if text not in PREFIXES:
            pieces.append((code[start:at], statements))
            statements, start = [], at
    if statements:
        pieces.append((code[start:at], statements))
    return pieces


def main(out_path, objdump, assembler, objcopy, *tables):
    cases = case_bytes(tables)
    with tempfile.TemporaryDirectory() as work:
        listings = disassemble(objdump, work, [code for _, _, code in cases])
        undefined = [i for i, lines in enumerate(listings) if any("(bad)" in text for text, _ in lines)]
        # One entry per instruction: (table, name, bytes, statements).
        found = []
        seen = set()
        for i, (table, name, code) in enumerate(cases):
            if i in undefined:
                continue
            for piece, statements in split(code, listings[i]):
                if (table, piece) not in seen:
                    seen.add((table, piece))
                    found.append((table, name, piece, statements))
        texts = [statements for _, _, _, statements in found]
        assembled = assemble(assembler, objcopy, work, texts)
        # LOCK before an instruction that cannot take it is undefined as well.
        locked = [i for i, v in assembled.items() if isinstance(v, str) and "lockable" in v]
        refused = [(i, v) for i, v in assembled.items() if isinstance(v, str) and i not in locked]
        if refused:
            sys.exit("\n".join("%s %s (%s): the assembler refuses %r: %s" % (
                found[i][0], found[i][1], found[i][2].hex(" "), "; ".join(found[i][3]), error)
                for i, error in refused))
        if locked:
            undefined = [cases[i] for i in undefined] + [found[i][:3] for i in locked]
            found = [f for i, f in enumerate(found) if i not in set(locked)]
            texts = [statements for _, _, _, statements in found]
            assembled = assemble(assembler, objcopy, work, texts)
        else:
            undefined = [cases[i] for i in undefined]
        # A shorter displacement than the bytes carry: the same text with the displacement
        # size forced, taken where it gives the table's bytes.
        wider = [i for i, v in assembled.items() if len(v) != len(found[i][2])]
        for prefix in PSEUDO_PREFIXES:
            if not wider:
                break
            variants = [texts[i][:-1] + [prefix + texts[i][-1]] for i in wider]
            again = assemble(assembler, objcopy, work, variants)
            for j, i in enumerate(wider):
                if isinstance(again.get(j), bytes) and again[j] == found[i][2]:
                    assembled[i] = again[j]
            wider = [i for i in wider if len(assembled[i]) != len(found[i][2])]
    lines = ["// Generated by probelengths.py from the probe case tables: do not edit.",
             "// Left out, undefined encodings without an assembled length:"]
    lines += ["//   %s %s: %s" % (table, name, code.hex(" ")) for table, name, code in undefined]
    for i, (table, name, code, statements) in enumerate(found):
        lines.append("{%s, %s, {%s}, %d, %d, %s}," % (
            c_string(table), c_string(name), ", ".join("0x%02X" % b for b in code), len(code),
            len(assembled[i]), c_string("; ".join(" ".join(s.split()) for s in statements))))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
