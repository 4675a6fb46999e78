"""Rows of the PowerPC instruction description: one row per host instruction.

A row names the mnemonic, the instruction form (D, DS or X), the primary and extended
opcodes, and for accesses of memory the kind (load, store, reserving load, conditional
store, string and multiple-word transfers), the width in bytes (of one unit for the string
and multiple-word forms), whether the bytes are reversed, the address rule and the register
data the access moves. Rows are added by the code that needs an instruction described
(decoding at a fault, encoding in the back end); nothing else keeps a second table of
PowerPC encodings.

Address rules: RA_OR_ZERO is (RA|0) plus the displacement or (RB); RA_UPDATED is (RA) plus
the same, and RA takes the effective address afterwards (the update forms). The
displacement is D in the D form and D with its two low bits cleared in the DS form; the
extended opcode of a DS row is its two-bit sub-opcode.

Data: GPR (a general register, zero-extended on loads), GPR_SIGNED (sign-extended loads),
FPR_DOUBLE, FPR_SINGLE (a single converted to or from the register's double) and FPR_WORD
(the register's low word, sign-extended on loads).

Samples: the generator writes every row out as assembler text with RT/RS 3, RA 4 and RB 5
(a displacement of 5 << 11 in the D and DS forms). A load whose register range may not
hold RA (lmw, lswi) is written with RT 30 instead, in a block of its own.
"""

LOAD, STORE, LOAD_RESERVE, STORE_CONDITIONAL = "Load", "Store", "LoadReserve", "StoreConditional"
LOAD_STRING, STORE_STRING, LOAD_MULTIPLE, STORE_MULTIPLE = "LoadString", "StoreString", "LoadMultiple", "StoreMultiple"

RA_OR_ZERO, RA_UPDATED = "RAOrZero", "RAUpdated"

GPR, GPR_SIGNED, FPR_DOUBLE, FPR_SINGLE, FPR_WORD = "Gpr", "GprSigned", "FprDouble", "FprSingle", "FprWord"


def row(mnemonic, form, primary, extended, kind, width, address, data=GPR, reversed_bytes=False):
    return {"mnemonic": mnemonic, "form": form, "primary": primary, "extended": extended,
            "kind": kind, "width": width, "reversed": reversed_bytes,
            "record": kind == STORE_CONDITIONAL, "address": address, "data": data}


def x_access(mnemonic, extended, kind, width, reversed_bytes=False, address=RA_OR_ZERO, data=GPR):
    """An X-form indexed access (primary opcode 31): RT/RS, RA, RB."""
    return row(mnemonic, "X", 31, extended, kind, width, address, data, reversed_bytes)


def d_access(mnemonic, primary, kind, width, address=RA_OR_ZERO, data=GPR):
    """A D-form access: RT/RS, D(RA)."""
    return row(mnemonic, "D", primary, 0, kind, width, address, data)


def ds_access(mnemonic, primary, sub_opcode, kind, width, address=RA_OR_ZERO, data=GPR):
    """A DS-form access (primary 58 or 62): RT/RS, DS(RA), the sub-opcode in bits 30-31."""
    return row(mnemonic, "DS", primary, sub_opcode, kind, width, address, data)


def rows():
    """The rows carried so far: the loads and stores of translated code and of the host layer."""
    return [
        # Indexed accesses.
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
        x_access("lhax", 343, LOAD, 2, data=GPR_SIGNED),
        x_access("lwax", 341, LOAD, 4, data=GPR_SIGNED),
        x_access("lfsx", 535, LOAD, 4, data=FPR_SINGLE),
        x_access("lfdx", 599, LOAD, 8, data=FPR_DOUBLE),
        x_access("lfiwax", 855, LOAD, 4, data=FPR_WORD),
        x_access("stfsx", 663, STORE, 4, data=FPR_SINGLE),
        x_access("stfdx", 727, STORE, 8, data=FPR_DOUBLE),
        x_access("stfiwx", 983, STORE, 4, data=FPR_WORD),
        # Indexed accesses with update.
        x_access("lbzux", 119, LOAD, 1, address=RA_UPDATED),
        x_access("lhzux", 311, LOAD, 2, address=RA_UPDATED),
        x_access("lhaux", 375, LOAD, 2, address=RA_UPDATED, data=GPR_SIGNED),
        x_access("lwzux", 55, LOAD, 4, address=RA_UPDATED),
        x_access("lwaux", 373, LOAD, 4, address=RA_UPDATED, data=GPR_SIGNED),
        x_access("ldux", 53, LOAD, 8, address=RA_UPDATED),
        x_access("lfsux", 567, LOAD, 4, address=RA_UPDATED, data=FPR_SINGLE),
        x_access("lfdux", 631, LOAD, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        x_access("stbux", 247, STORE, 1, address=RA_UPDATED),
        x_access("sthux", 439, STORE, 2, address=RA_UPDATED),
        x_access("stwux", 183, STORE, 4, address=RA_UPDATED),
        x_access("stdux", 181, STORE, 8, address=RA_UPDATED),
        x_access("stfsux", 695, STORE, 4, address=RA_UPDATED, data=FPR_SINGLE),
        x_access("stfdux", 759, STORE, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        # Displacement accesses.
        d_access("lwz", 32, LOAD, 4),
        d_access("lbz", 34, LOAD, 1),
        d_access("lhz", 40, LOAD, 2),
        d_access("lha", 42, LOAD, 2, data=GPR_SIGNED),
        d_access("lfs", 48, LOAD, 4, data=FPR_SINGLE),
        d_access("lfd", 50, LOAD, 8, data=FPR_DOUBLE),
        d_access("stw", 36, STORE, 4),
        d_access("stb", 38, STORE, 1),
        d_access("sth", 44, STORE, 2),
        d_access("stfs", 52, STORE, 4, data=FPR_SINGLE),
        d_access("stfd", 54, STORE, 8, data=FPR_DOUBLE),
        ds_access("ld", 58, 0, LOAD, 8),
        ds_access("lwa", 58, 2, LOAD, 4, data=GPR_SIGNED),
        ds_access("std", 62, 0, STORE, 8),
        # Displacement accesses with update.
        d_access("lwzu", 33, LOAD, 4, address=RA_UPDATED),
        d_access("lbzu", 35, LOAD, 1, address=RA_UPDATED),
        d_access("lhzu", 41, LOAD, 2, address=RA_UPDATED),
        d_access("lhau", 43, LOAD, 2, address=RA_UPDATED, data=GPR_SIGNED),
        d_access("lfsu", 49, LOAD, 4, address=RA_UPDATED, data=FPR_SINGLE),
        d_access("lfdu", 51, LOAD, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        d_access("stwu", 37, STORE, 4, address=RA_UPDATED),
        d_access("stbu", 39, STORE, 1, address=RA_UPDATED),
        d_access("sthu", 45, STORE, 2, address=RA_UPDATED),
        d_access("stfsu", 53, STORE, 4, address=RA_UPDATED, data=FPR_SINGLE),
        d_access("stfdu", 55, STORE, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        ds_access("ldu", 58, 1, LOAD, 8, address=RA_UPDATED),
        ds_access("stdu", 62, 1, STORE, 8, address=RA_UPDATED),
        # String and multiple-word transfers: described, never decoded as one access.
        x_access("lswx", 533, LOAD_STRING, 1),
        x_access("lswi", 597, LOAD_STRING, 1),
        x_access("stswx", 661, STORE_STRING, 1),
        x_access("stswi", 725, STORE_STRING, 1),
        d_access("lmw", 46, LOAD_MULTIPLE, 4),
        d_access("stmw", 47, STORE_MULTIPLE, 4),
    ]


# Rows whose register range may not hold RA: their samples take RT 30 (see above).
REGISTER_RANGE_ROWS = ("lmw", "lswi")
