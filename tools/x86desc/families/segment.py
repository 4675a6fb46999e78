"""MOV to and from a segment register, PUSH and POP of one, LES, LDS, LSS, LFS, LGS, LAR,
VERR and VERW: one template over operation, segment, size and plain or _unusual."""

HEADER = "interpreter/Sx86-autogen/SegmentRegisterHandlers.h"

SEGMENTS = ["ES", "CS", "SS", "DS", "FS", "GS"]
FAR_POINTER_LOADS = {"interLes": 0, "interLss": 2, "interLds": 3, "interLfs": 4, "interLgs": 5}
SIZES = {"GwMp": 16, "GdMp": 32, "GwEw": 16, "GdEw": 32}
UNUSUAL = "_unusual"


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL)
    base = method[:-len(UNUSUAL)] if unusual else method
    mnemonic, _, form = base.partition("_")
    segment, size = 0, 0
    if base == "interMov_SwEw":
        operation = "MOV_TO_SEGMENT"
    elif base == "interMov_EvSw":
        operation = "MOV_FROM_SEGMENT"
    elif mnemonic in ("interPush", "interPop") and form in SEGMENTS:
        operation, segment = "PUSH" if mnemonic == "interPush" else "POP", SEGMENTS.index(form)
    elif mnemonic in FAR_POINTER_LOADS and form in SIZES:
        operation, segment, size = "LOAD_FAR_POINTER", FAR_POINTER_LOADS[mnemonic], SIZES[form]
    elif mnemonic == "interLar" and form in SIZES:
        operation, size = "LAR", SIZES[form]
    elif base in ("interVerr", "interVerw"):
        operation = base[len("inter"):].upper()
    else:
        return None
    return "segmentInstruction<SegmentOperation::%s, %d, %d, %s>(this, operands);" % (
        operation, segment, size, "true" if unusual else "false")
