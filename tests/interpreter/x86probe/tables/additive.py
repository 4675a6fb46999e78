"""ADD, ADC, SUB, SBB and CMP: all six flags, every encoding, boundary values with CF
clear and set."""

from probecases import alu_cases

CASES = []
for mnemonic, ext in (("add", 0), ("adc", 2), ("sbb", 3), ("sub", 5), ("cmp", 7)):
    CASES += alu_cases(mnemonic, ext, lock=ext != 7)
