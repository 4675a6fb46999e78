// The x87 substitute routines: one per x87 instruction form in two models, subst_ on the
// registers kept as host doubles and subst80_ on the registers kept as floatx80. Each takes
// the thread's context alone; its operands are in the register file ("temp1" TOP, "temp2"
// and "temp3" the form's operands, "fptag" and "fpSF" where the form needs them).
#pragma once

class ThreadContext;

#define VEXA_X87_SUBSTITUTES(X)                                                                        \
  X(f2xm1) X(fabs) X(fchs) X(fnstsw_ax) X(fcom_sti) X(fcos) X(ficom) X(fld_m80) X(fpatan) X(fprem)     \
  X(fprem1) X(fptan) X(frndint) X(fscale) X(fsin) X(fsincos) X(fsqrt) X(fstp_m80) X(fxam) X(fxtract)   \
  X(fyl2x) X(fyl2xp1) X(fcomi) X(fcom_st1) X(fild_m64) X(fistp_m64) X(fbld) X(fbstp) X(fnsave)         \
  X(fnstenv) X(fnstsw_m16) X(fcmov) X(fld_m64) X(fld_m32) X(fst_m64) X(fst_m32) X(fadd) X(fsub)        \
  X(fmul) X(fdiv) X(fild) X(fld1) X(fist_m32) X(fist_m16) X(fadd_m64) X(fadd_m32) X(fmul_m64)          \
  X(fmul_m32) X(fimul_m32) X(fimul_m16) X(fiadd_m32) X(fiadd_m16) X(fldz) X(fdivr) X(fsub_m64)         \
  X(fsub_m32) X(fcom_m64) X(fcom_m32) X(fsubr_m64) X(fsubr_m32) X(fdiv_m64) X(fdiv_m32) X(fsubr)       \
  X(fldl2e) X(fidivr_m32) X(fidivr_m16) X(fisubr_m32) X(fisubr_m16) X(fidiv_m32) X(fidiv_m16)          \
  X(fdivr_m64) X(fdivr_m32) X(fxch) X(fld_sti) X(fst_sti) X(fldlg2) X(ftst) X(fldln2) X(ficom_m32)     \
  X(fisub_m32) X(fisub_m16) X(fldpi) X(fldl2t) X(frstor)

#define VEXA_X87_DECLARE_SUBSTITUTE(name) \
  void subst_##name(ThreadContext* context); \
  void subst80_##name(ThreadContext* context);
VEXA_X87_SUBSTITUTES(VEXA_X87_DECLARE_SUBSTITUTE)
#undef VEXA_X87_DECLARE_SUBSTITUTE

// Moves a thread from double mode to 80-bit mode: each double slot converted exactly into
// the 80-bit slot of the same physical register.
void subst_switchX87To80Bit(ThreadContext* context);
