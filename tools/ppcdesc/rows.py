"""Rows of the PowerPC instruction description: one row per host instruction.

A row names the mnemonic, the instruction form, the primary and extended opcodes, and
for accesses of memory the kind (load, store, reserving load, conditional store), the
width in bytes and whether the bytes are reversed. Rows are added by the code that needs
an instruction described (decoding at a fault, encoding in the back end); nothing else
keeps a second table of PowerPC encodings.
"""

LOAD, STORE, LOAD_RESERVE, STORE_CONDITIONAL = "Load", "Store", "LoadReserve", "StoreConditional"


def x_access(mnemonic, extended, kind, width, reversed_bytes=False):
    """An X-form indexed access (primary opcode 31): RT/RS, RA (0 means none), RB."""
    return {"mnemonic": mnemonic, "form": "X", "primary": 31, "extended": extended,
            "kind": kind, "width": width, "reversed": reversed_bytes,
            "record": kind == STORE_CONDITIONAL}


def rows():
    """The rows carried so far: the indexed accesses the host layer issues itself."""
    return [
        x_access("lbzx", 87, LOAD, 1),
        x_access("lhzx", 279, LOAD, 2),
        x_access("lwzx", 23, LOAD, 4),
        x_access("ldx", 21, LOAD, 8),
        x_access("lhbrx", 790, LOAD, 2, reversed_bytes=True),
        x_access("lwbrx", 534, LOAD, 4, reversed_bytes=True),
        x_access("ldbrx", 532, LOAD, 8, reversed_bytes=True),
        x_access("stbx", 215, STORE, 1),
        x_access("sthx", 407, STORE, 2),
        x_access("stwx", 151, STORE, 4),
        x_access("stdx", 149, STORE, 8),
        x_access("sthbrx", 918, STORE, 2, reversed_bytes=True),
        x_access("stwbrx", 662, STORE, 4, reversed_bytes=True),
        x_access("stdbrx", 660, STORE, 8, reversed_bytes=True),
        x_access("lwarx", 20, LOAD_RESERVE, 4),
        x_access("ldarx", 84, LOAD_RESERVE, 8),
        x_access("stwcx.", 150, STORE_CONDITIONAL, 4),
        x_access("stdcx.", 214, STORE_CONDITIONAL, 8),
    ]
