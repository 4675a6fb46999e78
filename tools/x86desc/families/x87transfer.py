"""The x87 loads and stores: the seven constants, FLD, FILD, FBLD, FST, FSTP, FIST, FISTP and
FBSTP, and the FST that runs under a segment or repeat prefix."""

HEADER = "interpreter/Sx86-autogen/X87TransferHandlers.h"

OPERATIONS = {
    "interFld1": "LOAD_ONE", "interFldl2t": "LOAD_L2T", "interFldl2e": "LOAD_L2E", "interFldpi": "LOAD_PI",
    "interFldlg2": "LOAD_LG2", "interFldln2": "LOAD_LN2", "interFldz": "LOAD_ZERO",
    "interFld_STi": "LOAD_REGISTER", "interFld_mem": "LOAD_MEMORY", "interFild": "LOAD_INTEGER64",
    "interFbld": "LOAD_BCD", "interFst": "STORE", "interFst_unusual": "STORE_UNUSUAL", "interFstp": "STORE_POP",
    "interFist": "STORE_INTEGER", "interFistp": "STORE_INTEGER_POP", "interFbstp": "STORE_BCD_POP",
}


def body(method, operand_class):
    operation = OPERATIONS.get(method)
    if operation is None:
        return None
    return "x87transfer::transfer<x87transfer::%s>(this, operands);" % operation
