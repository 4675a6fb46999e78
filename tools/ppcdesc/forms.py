"""Instruction forms and fields of the PowerPC description.

A form is the layout of an instruction word: its slots (the parts of the word an emitter
fills), where its extended opcode sits, and its Rc and OE bits. A field is what a row names
as an operand; it fills part or all of one slot of its form.

Bits are counted from the least significant bit of the word. Slot layouts:

  plain    the value's low `width` bits at `shift`
  aligned  a byte displacement of `width` bits whose two low bits must be zero, kept in place
           from bit 2 up (LI, BD, DS)
  split    a six-bit value whose low five bits sit at `shift` and whose top bit at `high`
           (the shift and mask fields of the MD, MDS and XS forms)
"""

PLAIN, ALIGNED, SPLIT = "plain", "aligned", "split"


def slot(name, shift, width, layout=PLAIN, high=None):
    return {"name": name, "shift": shift, "width": width, "layout": layout, "high": high}


# The common register slots: T (RT, RS, FRT, VRT, BO, BT, BF), A (RA, FRA, VRA, BI, BA), B
# (RB, FRB, VRB, BB, SH of the M and X forms) and C (FRC, VRC).
T, A, B, C = slot("t", 21, 5), slot("a", 16, 5), slot("b", 11, 5), slot("c", 6, 5)

# Each form: its slots in the order the form's encoder takes them, the extended opcode as
# (shift, width) or None, and the bit of Rc and of OE (None where the form has none).
FORMS = {
    "I": {"slots": [slot("li", 2, 24, ALIGNED), slot("aa", 1, 1), slot("lk", 0, 1)], "xo": None},
    # The system call: LEV, and bit 1 always set (kept as a one-bit extended opcode of 1).
    "SC": {"slots": [slot("lev", 5, 7)], "xo": (1, 1)},
    "B": {"slots": [T, A, slot("bd", 2, 14, ALIGNED), slot("aa", 1, 1), slot("lk", 0, 1)], "xo": None},
    "D": {"slots": [T, A, slot("d", 0, 16)], "xo": None},
    "DS": {"slots": [T, A, slot("ds", 2, 14, ALIGNED)], "xo": (0, 2)},
    "X": {"slots": [T, A, B], "xo": (1, 10), "rc": 0},
    "XL": {"slots": [T, A, B, slot("lk", 0, 1)], "xo": (1, 10)},
    "XFX": {"slots": [T, slot("f", 11, 10)], "xo": (1, 10)},
    "XFL": {"slots": [slot("f", 17, 8), B], "xo": (1, 10), "rc": 0},
    "XO": {"slots": [T, A, B], "xo": (1, 9), "oe": 10, "rc": 0},
    "XS": {"slots": [T, A, slot("sh", 11, 6, SPLIT, high=1)], "xo": (2, 9), "rc": 0},
    "A": {"slots": [T, A, B, C], "xo": (1, 5), "rc": 0},
    "M": {"slots": [T, A, B, slot("mb", 6, 5), slot("me", 1, 5)], "xo": None, "rc": 0},
    "MD": {"slots": [T, A, slot("sh", 11, 6, SPLIT, high=1), slot("mb", 6, 6, SPLIT, high=5)], "xo": (2, 3),
           "rc": 0},
    "MDS": {"slots": [T, A, B, slot("mb", 6, 6, SPLIT, high=5)], "xo": (1, 4), "rc": 0},
    "VA": {"slots": [T, A, B, C], "xo": (0, 6)},
    "VX": {"slots": [T, A, B], "xo": (0, 11)},
    "VC": {"slots": [T, A, B], "xo": (0, 10), "rc": 10},
}


def field(slot_name, bits, shift=0, signed=False, swapped=False, sample=None):
    """A field: `bits` wide, at `shift` within its slot; swapped is the SPR field's order
    (its two five-bit halves exchanged); sample is the value the round-trip samples give it."""
    return {"slot": slot_name, "bits": bits, "shift": shift, "signed": signed, "swapped": swapped,
            "sample": sample}


# Register fields take the sample registers of their slot: T 3, A 4, B 5, C 6 (see rows.py
# for the rows whose register ranges need others).
FIELDS = {
    "RT": field("t", 5, sample=3), "RS": field("t", 5, sample=3), "RA": field("a", 5, sample=4),
    "RB": field("b", 5, sample=5),
    "FRT": field("t", 5, sample=1), "FRS": field("t", 5, sample=1), "FRA": field("a", 5, sample=2),
    "FRB": field("b", 5, sample=3), "FRC": field("c", 5, sample=4),
    "VRT": field("t", 5, sample=3), "VRS": field("t", 5, sample=3), "VRA": field("a", 5, sample=4),
    "VRB": field("b", 5, sample=5), "VRC": field("c", 5, sample=6),
    # Condition register: a field (BF), a bit (BT, BA, BB, BI), the branch options and hint.
    "BF": field("t", 3, shift=2, sample=7), "BFA": field("a", 3, shift=2, sample=5), "L": field("t", 1, sample=1), "SYNCL": field("t", 2),
    "BT": field("t", 5, sample=5), "BA": field("a", 5, sample=6), "BB": field("b", 5, sample=7),
    "BO": field("t", 5, sample=12), "BI": field("a", 5, sample=6), "BH": field("b", 2),
    # Immediates and displacements (the displacements in bytes).
    "D": field("d", 16, signed=True, sample=-8), "SI": field("d", 16, signed=True, sample=-8),
    "UI": field("d", 16, sample=0x8765), "DS": field("ds", 16, signed=True, sample=-16),
    "LI": field("li", 26, signed=True, sample=-16), "BD": field("bd", 16, signed=True, sample=-16),
    "AA": field("aa", 1), "LK": field("lk", 1),
    # Shifts and masks: five bits in the M and X forms, six in the MD, MDS and XS forms.
    "SH": field("b", 5, sample=5), "MB": field("mb", 5, sample=6), "ME": field("me", 5, sample=7),
    "SH6": field("sh", 6, sample=37), "MB6": field("mb", 6, sample=40), "ME6": field("mb", 6, sample=40),
    # Special registers and condition-register and status masks.
    "SPR": field("f", 10, swapped=True, sample=256), "FXM": field("f", 8, shift=1, sample=0x81),
    "ONE": field("f", 1, shift=9), "FLM": field("f", 8, sample=0x81), "U": field("b", 4, shift=1, sample=5),
    # Vector immediates.
    "UIMM": field("a", 5, sample=3), "SIMM": field("a", 5, signed=True, sample=-5),
    "SHB": field("c", 4, sample=3),
    # The conditions of a trap.
    "TO": field("t", 5, sample=4),
    # The data streams: the stream, the transient hint and dss's all-streams bit.
    "STRM": field("t", 2, sample=1), "T": field("t", 1, shift=4), "ALL": field("t", 1, shift=4),
    # A segment register.
    "SR": field("a", 4, sample=5),
    # The level of a system call.
    "LEV": field("lev", 7),
    # The byte count of a string transfer.
    "NB": field("b", 5, sample=5),
}


def slot_of(form, name):
    for candidate in FORMS[form]["slots"]:
        if candidate["name"] == name:
            return candidate
    return None


def place(slot_info, value):
    """The word bits of `value` in a slot."""
    if slot_info["layout"] == ALIGNED:
        return value & (((1 << slot_info["width"]) - 1) << slot_info["shift"])
    if slot_info["layout"] == SPLIT:
        return (value & 31) << slot_info["shift"] | (value >> 5 & 1) << slot_info["high"]
    return (value & ((1 << slot_info["width"]) - 1)) << slot_info["shift"]


def slot_value(field_info, value):
    """The part of its slot's value that a field with `value` gives."""
    value &= (1 << field_info["bits"]) - 1
    if field_info["swapped"]:
        value = (value & 31) << 5 | (value >> 5 & 31)
    return value << field_info["shift"]


def field_bits(form, name, value):
    """The word bits that field `name` with `value` gives in `form`."""
    info = FIELDS[name]
    return place(slot_of(form, info["slot"]), slot_value(info, value))


def opcode_bits(form, primary, extended, rc, oe):
    """The bits of the primary and extended opcodes and of Rc and OE."""
    shape = FORMS[form]
    word = primary << 26
    if shape["xo"]:
        word |= extended << shape["xo"][0]
    if rc:
        word |= 1 << shape["rc"]
    if oe:
        word |= 1 << shape["oe"]
    return word


def opcode_mask(form):
    shape = FORMS[form]
    mask = 63 << 26
    if shape["xo"]:
        mask |= ((1 << shape["xo"][1]) - 1) << shape["xo"][0]
    for bit in ("rc", "oe"):
        if shape.get(bit) is not None:
            mask |= 1 << shape[bit]
    return mask
