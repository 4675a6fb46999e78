"""Fails when an object's code uses a floating-point or vector register: the MMX run-time
helpers run between a register save and restore that keep neither.

usage: checkIntegerOnlyObject.py OBJDUMP OBJECT"""

import re
import subprocess
import sys

# Mnemonics that name floating-point or vector (AltiVec, VSX) registers.
FLOATING_OR_VECTOR = re.compile(r"^(f|lf|stf|v|lv|stv|mtfs|mffs|mtvscr|mfvscr|mtvsr|mfvsr|lx|stx|xs|xv|xx)")


def main(objdump, obj):
    listing = subprocess.run([objdump, "-d", obj], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and FLOATING_OR_VECTOR.match(fields[2].strip()):
            found.append(line.strip())
    for line in found[:20]:
        print(line)
    if found:
        print("%d instructions use floating-point or vector registers" % len(found))
        return 1
    print("no floating-point or vector instruction in %s" % obj)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
