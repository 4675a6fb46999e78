/*
 * Fills the two tables that turn a row number into a pair of substitute routines and a memory
 * mark. A row is found by position alone, so inserting or removing one shifts all those after it;
 * unused numbers are held by EMPTY. Where both tables have a sized memory form in a row, the
 * second holds the narrower operand: row 49 is fadd_m64 in the first and fadd_m32 in the second.
 * Routines may repeat: fcmov fills rows 32 to 39, and ficom, fbld, fnstenv and fild stand in the
 * same row of both tables.
 */
#include "irConstructor/Sx86/x87/X87SubstituteTables.h"

#include "irConstructor/Sx86/x87/X87Substitutes.h"

// Builds both routine names by pasting, so ROW(fld_m80, 1) becomes {&subst_fld_m80,
// &subst80_fld_m80, 1}. The order must match the fields of X87SubstituteRecord: both pointers have
// the same type, so swapping them would still compile and run the wrong model. A name that
// X87Substitutes.h does not declare fails to compile.
#define ROW(name, memory) {&subst_##name, &subst80_##name, memory}
// Holds a row number that has no routine in this table. Both pointers are null, so whoever looks
// up a row must test the pointer before using it. The memory mark cannot serve as that test, since
// an empty row may carry 1.
#define EMPTY(memory) {nullptr, nullptr, memory}

// Row 42 of the second table is empty but marked; FRSTOR's row (75) gets its address in
// "temp1" and is not.
const X87SubstituteRecord x87SubstituteFunctions[2][X87_SUBSTITUTE_ROWS] = {{
    ROW(f2xm1, 0),  // 0
    ROW(fabs, 0),  // 1
    ROW(fchs, 0),  // 2
    ROW(fnstsw_ax, 0),  // 3
    ROW(fcom_sti, 0),  // 4
    EMPTY(0),  // 5
    ROW(fcos, 0),  // 6
    ROW(ficom, 0),  // 7
    ROW(fld_m80, 1),  // 8
    ROW(fpatan, 0),  // 9
    ROW(fprem, 0),  // 10
    ROW(fprem1, 0),  // 11
    ROW(fptan, 0),  // 12
    ROW(frndint, 0),  // 13
    ROW(fscale, 0),  // 14
    ROW(fsin, 0),  // 15
    ROW(fsincos, 0),  // 16
    ROW(fsqrt, 0),  // 17
    ROW(fstp_m80, 1),  // 18
    ROW(fxam, 0),  // 19
    ROW(fxtract, 0),  // 20
    ROW(fyl2x, 0),  // 21
    ROW(fyl2xp1, 0),  // 22
    ROW(fcomi, 0),  // 23
    ROW(fcom_st1, 0),  // 24
    ROW(fild_m64, 1),  // 25
    ROW(fistp_m64, 1),  // 26
    ROW(fbld, 1),  // 27
    EMPTY(0),  // 28
    EMPTY(0),  // 29
    ROW(fnstenv, 1),  // 30
    ROW(fnstsw_m16, 1),  // 31
    ROW(fcmov, 0),  // 32
    ROW(fcmov, 0),  // 33
    ROW(fcmov, 0),  // 34
    ROW(fcmov, 0),  // 35
    ROW(fcmov, 0),  // 36
    ROW(fcmov, 0),  // 37
    ROW(fcmov, 0),  // 38
    ROW(fcmov, 0),  // 39
    ROW(fld_m64, 1),  // 40
    ROW(fst_m64, 1),  // 41
    ROW(fadd, 0),  // 42
    ROW(fsub, 0),  // 43
    ROW(fmul, 0),  // 44
    ROW(fdiv, 0),  // 45
    ROW(fild, 0),  // 46
    ROW(fld1, 0),  // 47
    ROW(fist_m32, 1),  // 48
    ROW(fadd_m64, 1),  // 49
    ROW(fmul_m64, 1),  // 50
    ROW(fimul_m32, 1),  // 51
    ROW(fiadd_m32, 1),  // 52
    ROW(fldz, 0),  // 53
    ROW(fdivr, 0),  // 54
    ROW(fsub_m64, 1),  // 55
    ROW(fcom_m64, 1),  // 56
    ROW(fsubr_m64, 1),  // 57
    ROW(fdiv_m64, 1),  // 58
    ROW(fsubr, 0),  // 59
    ROW(fldl2e, 0),  // 60
    ROW(fidivr_m32, 1),  // 61
    ROW(fisubr_m32, 1),  // 62
    ROW(fidiv_m32, 1),  // 63
    ROW(fdivr_m64, 1),  // 64
    ROW(fxch, 0),  // 65
    ROW(fld_sti, 0),  // 66
    ROW(fst_sti, 0),  // 67
    ROW(fldlg2, 0),  // 68
    ROW(ftst, 0),  // 69
    ROW(fldln2, 0),  // 70
    ROW(ficom_m32, 1),  // 71
    ROW(fisub_m32, 1),  // 72
    ROW(fldpi, 0),  // 73
    ROW(fldl2t, 0),  // 74
    ROW(frstor, 0),  // 75
}, {
    EMPTY(0),  // 0
    EMPTY(0),  // 1
    EMPTY(0),  // 2
    EMPTY(0),  // 3
    EMPTY(0),  // 4
    EMPTY(0),  // 5
    EMPTY(0),  // 6
    ROW(ficom, 0),  // 7
    EMPTY(0),  // 8
    EMPTY(0),  // 9
    EMPTY(0),  // 10
    EMPTY(0),  // 11
    EMPTY(0),  // 12
    EMPTY(0),  // 13
    EMPTY(0),  // 14
    EMPTY(0),  // 15
    EMPTY(0),  // 16
    EMPTY(0),  // 17
    EMPTY(0),  // 18
    EMPTY(0),  // 19
    EMPTY(0),  // 20
    EMPTY(0),  // 21
    EMPTY(0),  // 22
    EMPTY(0),  // 23
    EMPTY(0),  // 24
    EMPTY(0),  // 25
    EMPTY(0),  // 26
    ROW(fbld, 1),  // 27
    ROW(fbstp, 1),  // 28
    ROW(fnsave, 1),  // 29
    ROW(fnstenv, 1),  // 30
    EMPTY(0),  // 31
    EMPTY(0),  // 32
    EMPTY(0),  // 33
    EMPTY(0),  // 34
    EMPTY(0),  // 35
    EMPTY(0),  // 36
    EMPTY(0),  // 37
    EMPTY(0),  // 38
    EMPTY(0),  // 39
    ROW(fld_m32, 1),  // 40
    ROW(fst_m32, 1),  // 41
    EMPTY(1),  // 42
    EMPTY(0),  // 43
    EMPTY(0),  // 44
    EMPTY(0),  // 45
    ROW(fild, 0),  // 46
    EMPTY(0),  // 47
    ROW(fist_m16, 1),  // 48
    ROW(fadd_m32, 1),  // 49
    ROW(fmul_m32, 1),  // 50
    ROW(fimul_m16, 1),  // 51
    ROW(fiadd_m16, 1),  // 52
    EMPTY(0),  // 53
    EMPTY(0),  // 54
    ROW(fsub_m32, 1),  // 55
    ROW(fcom_m32, 1),  // 56
    ROW(fsubr_m32, 1),  // 57
    ROW(fdiv_m32, 1),  // 58
    EMPTY(0),  // 59
    EMPTY(0),  // 60
    ROW(fidivr_m16, 1),  // 61
    ROW(fisubr_m16, 1),  // 62
    ROW(fidiv_m16, 1),  // 63
    ROW(fdivr_m32, 1),  // 64
    EMPTY(0),  // 65
    EMPTY(0),  // 66
    EMPTY(0),  // 67
    EMPTY(0),  // 68
    EMPTY(0),  // 69
    EMPTY(0),  // 70
    EMPTY(0),  // 71
    ROW(fisub_m16, 1),  // 72
    EMPTY(0),  // 73
    EMPTY(0),  // 74
    EMPTY(0),  // 75
}};
