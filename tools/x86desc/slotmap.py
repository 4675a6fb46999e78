"""The slot map: the layout of a dispatch-table block and the kind of every slot.

A block has 1,384 slots in nine sections. Every slot gets exactly one kind: a prefix,
the 0F escape, a group dispatcher, an invalid encoding, or a per-opcode row. Rows that
the description does not carry yet become per-slot placeholders.
"""

import frame

BLOCK_SIZE = 1384

# (name, first slot, slot count, groups in the section, slots per group)
SECTIONS = [
    ("oneByte", 0, 256, None, 256),
    ("twoByte", 256, 256, None, 256),
    ("integerGroupsLow", 512, 80, ["80", "81", "82", "83", "C0", "C1", "D0", "D1", "D2", "D3"], 8),
    ("x87", 592, 576, ["D8", "D9", "DA", "DB", "DC", "DD", "DE", "DF"], 72),
    ("integerGroupsHigh", 1168, 32, ["F6", "F7", "FE", "FF"], 8),
    ("systemGroups", 1200, 56, ["0F00", "0F01", "0F18", "0F20", "0F21", "0F22", "0F23"], 8),
    ("shiftImmediateGroups", 1256, 48, ["0F71", "0F72", "0F73"], 16),
    ("groupAE", 1304, 72, ["0FAE"], 72),
    ("groupBA", 1376, 8, ["0FBA"], 8),
]

# The prefix slots, by the frame's neutral names (ES ... Rep).
PREFIXES = {byte: name for byte, (name, _, _) in frame.PREFIX_RULES.items()}

ESCAPE_SLOT = 0x0F

# How a dispatcher picks the entry of its group.
PLAIN, MOD_SPLIT, BY_66, FIXED_HALF = "plain", "modSplit", "by66", "fixedHalf"


def group_first_slot(group):
    """First slot of a group's table."""
    for name, first, count, groups, per_group in SECTIONS:
        if groups and group in groups:
            return first + groups.index(group) * per_group
    raise KeyError(group)


def dispatchers():
    """The 40 group dispatchers: (neutral name, slot that refers to it or None, group, selection,
    first slot). Clients name their dispatchers from the neutral name (grp80, grp0F71_66)."""
    result = []
    for group in ["80", "81", "82", "83", "C0", "C1", "D0", "D1", "D2", "D3"]:
        result.append((group, int(group, 16), PLAIN))
    for group in ["D8", "D9", "DA", "DB", "DC", "DD", "DE", "DF"]:
        result.append((group, int(group, 16), MOD_SPLIT))
    for group in ["F6", "F7", "FE", "FF"]:
        result.append((group, int(group, 16), PLAIN))
    for group in ["0F00", "0F01", "0F18", "0F20", "0F21", "0F22", "0F23"]:
        result.append((group, 256 + int(group[2:], 16), PLAIN))
    for group in ["0F71", "0F72", "0F73"]:
        result.append((group, 256 + int(group[2:], 16), BY_66))
    result.append(("0FAE", 256 + 0xAE, MOD_SPLIT))
    result.append(("0FBA", 256 + 0xBA, PLAIN))
    out = [("grp" + g, slot, g, sel, group_first_slot(g)) for g, slot, sel in result]
    # Single-half variants: nothing refers to them.
    for group in ["0F71", "0F72", "0F73"]:
        first = group_first_slot(group)
        out.append(("grp%s_66" % group, None, group, FIXED_HALF, first + 8))
        out.append(("grp%s_no66" % group, None, group, FIXED_HALF, first))
    return out


def _x87_invalid():
    """Invalid x87 encodings: escape -> (memory ModRM.reg values, register ModRM bytes)."""
    def rng(a, b):
        return list(range(a, b + 1))
    return {
        "D8": ([], []),
        "D9": ([1], rng(0xD1, 0xDF) + [0xE2, 0xE3, 0xE6, 0xE7, 0xEF]),
        "DA": ([], rng(0xE0, 0xE8) + rng(0xEA, 0xFF)),
        "DB": ([1, 4, 6], [0xE0, 0xE1] + rng(0xE4, 0xE7) + rng(0xF8, 0xFF)),
        "DC": ([], rng(0xD0, 0xDF)),
        "DD": ([1, 5], rng(0xC8, 0xCF) + rng(0xF0, 0xFF)),
        "DE": ([], rng(0xD0, 0xD8) + rng(0xDA, 0xDF)),
        "DF": ([1], rng(0xC8, 0xDF) + rng(0xE1, 0xE7) + rng(0xF8, 0xFF)),
    }


def invalid_slots():
    """Every slot that no instruction occupies, as a sorted list."""
    slots = set()
    # Second opcode bytes after 0F with no instruction (the three-byte escapes included).
    # 0F 19 to 0F 1E are not among them: they are hint NOPs, rows like 0F 1F.
    two_byte = [0x04, 0x05, 0x07, 0x0A, 0x0C, 0x0D, 0x0E, 0x0F]
    two_byte += list(range(0x24, 0x28)) + list(range(0x36, 0x40))
    two_byte += list(range(0x78, 0x7E)) + [0xA6, 0xA7, 0xB8, 0xB9, 0xD0, 0xF0, 0xFF]
    slots.update(256 + b for b in two_byte)
    # Shift and rotate groups: /6 is blank.
    for group in ["C0", "C1", "D0", "D1", "D2", "D3"]:
        slots.add(group_first_slot(group) + 6)
    for escape, (memory, register) in _x87_invalid().items():
        first = group_first_slot(escape)
        slots.update(first + reg for reg in memory)
        slots.update(first + 8 + (modrm - 0xC0) for modrm in register)
    blanks = {
        "F6": [1], "F7": [1], "FE": [2, 3, 4, 5, 6, 7], "FF": [7],
        "0F00": [6, 7], "0F01": [5], "0F18": [4, 5, 6, 7],
        "0F20": [1, 5, 6, 7], "0F22": [1, 5, 6, 7],
        "0FBA": [0, 1, 2, 3],
    }
    for group, regs in blanks.items():
        slots.update(group_first_slot(group) + reg for reg in regs)
    # Shift by immediate: (half without 66, half with 66).
    halves = {
        "0F71": ([0, 1, 3, 5, 7], [0, 1, 3, 5, 7]),
        "0F72": ([0, 1, 3, 5, 7], [0, 1, 3, 5, 7]),
        "0F73": ([0, 1, 3, 4, 5, 7], [0, 1, 4, 5]),
    }
    for group, (no66, with66) in halves.items():
        first = group_first_slot(group)
        slots.update(first + reg for reg in no66)
        slots.update(first + 8 + reg for reg in with66)
    # 0F AE: /4 in both forms, the memory forms of the fences /5 and /6, and the register
    # forms C0-DF of the state instructions /0 to /3.
    first = group_first_slot("0FAE")
    slots.update(first + reg for reg in (4, 5, 6))
    slots.update(first + 8 + (m - 0xC0) for m in range(0xC0, 0xE8))
    return sorted(slots)


def section_of(slot):
    for name, first, count, _, _ in SECTIONS:
        if first <= slot < first + count:
            return name
    raise ValueError("slot %d outside the block" % slot)


def slot_label(slot):
    """A readable name of a slot: 0x8B, 0F 71, grp80/0, grpD9 mem/7, grpD9 FC."""
    if slot < 256:
        return "%02X" % slot
    if slot < 512:
        return "0F %02X" % (slot - 256)
    for name, first, count, groups, per_group in SECTIONS[2:]:
        if first <= slot < first + count:
            index = slot - first
            group = groups[index // per_group]
            within = index % per_group
            if per_group == 72:
                if within < 8:
                    return "grp%s mem/%d" % (group, within)
                return "grp%s %02X" % (group, 0xC0 + within - 8)
            if per_group == 16:
                return "grp%s%s/%d" % (group, "_66" if within >= 8 else "", within % 8)
            return "grp%s/%d" % (group, within)
    raise ValueError(slot)


def slot_name(slot):
    """A slot's part of a handler name: 1byte_8B, 0F_A2, grp80_0, grpD9_FC, grp0F71_66_2."""
    if slot < 256:
        return "1byte_%02X" % slot
    if slot < 512:
        return "0F_%02X" % (slot - 256)
    return slot_label(slot).replace(" mem/", "_").replace(" ", "_").replace("/", "_")


def handlers_of(row):
    """The rows of a slot's handlers: a chooser row's bodies, or the row itself."""
    return row.get("bodies", [row])
