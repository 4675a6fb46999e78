"""Rows of the description: client-neutral facts about each per-opcode slot.

A row names its slot, mnemonic, operand forms in opcode-map codes, whether LOCK may
reach it and whether prefixes select an `_unusual` twin. Families are told once and
expanded by rules: the ALU block 00-3F by opcode bits, the sixteen conditions,
register-in-opcode runs and groups by ModRM.reg.
"""

from slotmap import group_first_slot

ALU_OPERATIONS = ["Add", "Or", "Adc", "Sbb", "And", "Sub", "Xor", "Cmp"]
# Opcode bits 0-2 of the ALU block: the operand forms and whether LOCK may reach them.
ALU_FORMS = [("Eb,Gb", True), ("Ev,Gv", True), ("Gb,Eb", False), ("Gv,Ev", False),
             ("AL,Ib", False), ("eAX,Iz", False)]
CONDITIONS = ["O", "NO", "B", "AE", "E", "NE", "BE", "A", "S", "NS", "P", "NP", "L", "GE", "LE", "G"]


def row(slot, mnemonic, forms, lock=False, variant=False):
    return {"slot": slot, "mnemonic": mnemonic, "forms": forms, "lock": lock, "variant": variant}


def alu_family(operation, form_indexes):
    """ALU rows of one operation: slot = operation * 8 + form index."""
    op = ALU_OPERATIONS.index(operation)
    rows = []
    for index in form_indexes:
        forms, lockable = ALU_FORMS[index]
        memory_destination = forms.startswith("E")
        rows.append(row(op * 8 + index, operation, forms,
                        lock=lockable and operation != "Cmp", variant=memory_destination))
    return rows


def condition_family(first_slot, mnemonic, forms, conditions=CONDITIONS):
    """One row per condition code: slot = first slot + condition number."""
    return [row(first_slot + CONDITIONS.index(c), mnemonic + c.capitalize(), forms)
            for c in conditions]


def register_run(first_slot, mnemonic, forms, registers, lock=False, variant=False):
    """Register-in-opcode rows: slot = first slot + register number (opcode bits 0-2)."""
    return [dict(row(first_slot + r, mnemonic, forms, lock, variant), register=r) for r in registers]


def group_rows(group, rows_by_reg):
    """Rows of a group reached by ModRM.reg: slot = first slot of the group + reg."""
    first = group_first_slot(group)
    return [row(first + reg, mnemonic, forms, lock, variant)
            for reg, (mnemonic, forms, lock, variant) in rows_by_reg.items()]


def entered_rows():
    """The rows carried so far; every other per-opcode slot is a placeholder."""
    rows = []
    rows += alu_family("Add", [1, 4])                                   # 01, 04
    rows.append(row(0x06, "Push", "ES"))                                # 06
    rows += register_run(0x40, "Inc", "Zv", [0], lock=True, variant=True)  # 40
    rows.append(row(0x8B, "Mov", "Gv,Ev", variant=True))                # 8B
    rows.append(row(0x90, "Nop", "", variant=True))                     # 90
    rows.append(row(0xAC, "Lods", "AL,Xb", variant=True))               # AC
    rows += group_rows("80", {0: ("Add", "Eb,Ib", True, True)})         # 80 /0
    rows += group_rows("81", {0: ("Add", "Ev,Iz", True, True)})         # 81 /0
    return rows
