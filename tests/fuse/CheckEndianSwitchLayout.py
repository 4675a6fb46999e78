#!/usr/bin/env python3
"""Disassembles the fast endian-switch probe of an object file in both byte orders and
checks that each order reads as the probe needs: big-endian leads from the word after the
system call to the failure branch, little-endian skips it and reaches the second call.

usage: CheckEndianSwitchLayout.py OBJDUMP OBJCOPY NM OBJECT WORKDIR"""
import os
import re
import subprocess
import sys

CALL = 0x1ebe


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def disassemble(objdump, binary, order, start, stop):
    text = run(objdump, "-D", "-b", "binary", "-m", "powerpc:common64", order,
               "--start-address=%d" % start, "--stop-address=%d" % stop, binary)
    lines = []
    for line in text.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*(.*)$", line)
        if match:
            lines.append((int(match.group(1), 16), " ".join(match.group(2).split())))
    return lines


def main():
    objdump, objcopy, nm, obj, workdir = sys.argv[1:6]
    symbols = {}
    for line in run(nm, obj).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    start = symbols["nativeEndianSwitchLayout"]
    end = symbols["nativeEndianSwitchLayoutEnd"]
    binary = os.path.join(workdir, "EndianSwitchProbe.text")
    run(objcopy, "-O", "binary", "--only-section=.text", obj, binary)
    failures = []

    def expect(listing, index, pattern, what):
        address, text = listing[index]
        if not re.fullmatch(pattern, text):
            failures.append("%s: word %d at 0x%x reads '%s'" % (what, index, address, text))

    big = disassemble(objdump, binary, "-EB", start - 8, end + 4)
    if len(big) != 8:
        sys.exit("big-endian listing has %d words, not 8" % len(big))
    expect(big, 0, r"li r0,%d" % CALL, "big-endian call number")
    expect(big, 1, r"sc", "big-endian call")
    expect(big, 2, r"b 0x%x" % (start + 8), "big-endian branch over the little-endian branch")
    expect(big, 4, r"b 0x[0-9a-f]+", "big-endian failure branch")
    expect(big, 7, r"li r3,1", "success path")
    little = disassemble(objdump, binary, "-EL", start, end)
    if len(little) != 5:
        sys.exit("little-endian listing has %d words, not 5" % len(little))
    expect(little, 0, r"tdi 0,r0,72", "little-endian no-op")
    expect(little, 1, r"b 0x%x" % (start + 12), "little-endian branch")
    expect(little, 3, r"li r0,%d" % CALL, "little-endian call number")
    expect(little, 4, r"sc", "little-endian call")
    # The big-endian failure branch must land on the failure path (li r3,0).
    target = int(big[4][1].split()[1], 16)
    after = disassemble(objdump, binary, "-EB", target, target + 4)
    if not after or after[0][1] != "li r3,0":
        failures.append("the failure branch leads to '%s'" % (after[0][1] if after else "nothing"))
    if failures:
        sys.exit("\n".join(failures))
    print("both byte orders read as the probe needs")


main()
