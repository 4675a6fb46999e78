"""INC, DEC and NEG: all six flags (INC and DEC keep CF, whichever value it had), every
encoding, boundary values."""

from probecases import unary_cases

CASES = (unary_cases("inc", 0, 0xFE, 0xFF, short=0x40) + unary_cases("dec", 1, 0xFE, 0xFF, short=0x48) +
         unary_cases("neg", 3, 0xF6, 0xF7))
