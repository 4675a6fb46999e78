// The IR operand classes by family: X86IROperandClass maps the generator's (family,
// destination bits, source bits, argument) of every class name to its class (families and
// arguments as tools/x86desc/ir.py lists them).
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/operands/IRImplicitOperandFamilies.h"
#include "irConstructor/Sx86/operands/IRModRMOperandFamilies.h"
#include "irConstructor/Sx86/operands/IRX87OperandFamilies.h"

// Turns a family number, two operand sizes and an argument into a handler class at compile time,
// read as the nested Type. The primary template has no body, so a combination that no
// specialization matches fails to compile where Type is used. Families 1 to 10, 15 and 16 match
// listed argument values only, while 11 to 14, 17 and 18 accept any argument and hand it on.
template <std::uint32_t FAMILY, std::uint32_t DESTINATION, std::uint32_t SOURCE, std::uint32_t ARG>
struct X86IROperandClass;

// The class comes last and variadic because the preprocessor splits RegRMFamily<D, S> at its
// comma; __VA_ARGS__ joins the pieces again. The class text must use the names D and S.
#define X86_IR_OPERAND_FAMILY(family, arg, ...)         \
  template <std::uint32_t D, std::uint32_t S>           \
  struct X86IROperandClass<family, D, S, arg> {         \
    typedef __VA_ARGS__ Type;                           \
  };
// Family 5 with sizes 32 and 8 and argument 1 gives RMCountFamily<32, true>. The flag's sense
// varies: families 6 and 10 turn argument 0 into true, the others argument 1.
X86_IR_OPERAND_FAMILY(1, 0, x86iroperands::RMFamily<D, false>)
X86_IR_OPERAND_FAMILY(1, 1, x86iroperands::RMFamily<D, true>)
X86_IR_OPERAND_FAMILY(2, 0, x86iroperands::RMRegFamily<D>)
X86_IR_OPERAND_FAMILY(3, 0, x86iroperands::RegRMFamily<D, S>)
X86_IR_OPERAND_FAMILY(4, 0, x86iroperands::RMImmFamily<D, S>)
X86_IR_OPERAND_FAMILY(5, 0, x86iroperands::RMCountFamily<D, false>)
X86_IR_OPERAND_FAMILY(5, 1, x86iroperands::RMCountFamily<D, true>)
X86_IR_OPERAND_FAMILY(6, 0, x86iroperands::SegmentModRMFamily<true>)
X86_IR_OPERAND_FAMILY(6, 1, x86iroperands::SegmentModRMFamily<false>)
X86_IR_OPERAND_FAMILY(7, 0, x86iroperands::OpRegFamily<D, false>)
X86_IR_OPERAND_FAMILY(7, 1, x86iroperands::OpRegFamily<D, true>)
X86_IR_OPERAND_FAMILY(8, 0, x86iroperands::OpRegImmFamily<D>)
X86_IR_OPERAND_FAMILY(9, 0, x86iroperands::OpRegOpRegFamily<D>)
X86_IR_OPERAND_FAMILY(10, 0, x86iroperands::MoffsFamily<D, true>)
X86_IR_OPERAND_FAMILY(10, 1, x86iroperands::MoffsFamily<D, false>)
X86_IR_OPERAND_FAMILY(15, 0, x86iroperands::X87RegisterFamily<false>)
X86_IR_OPERAND_FAMILY(15, 1, x86iroperands::X87RegisterFamily<true>)
X86_IR_OPERAND_FAMILY(16, 0, x86iroperands::FloatMemoryFamily<D>)
#undef X86_IR_OPERAND_FAMILY

template <std::uint32_t D, std::uint32_t S, std::uint32_t SEGMENT>
struct X86IROperandClass<11, D, S, SEGMENT> {
  // Both sizes are dropped, so entries that differ only in size share one class.
  typedef x86iroperands::FixedSegmentFamily<SEGMENT> Type;
};
template <std::uint32_t D, std::uint32_t S, std::uint32_t FORM>
struct X86IROperandClass<12, D, S, FORM> {
  // The element size is the destination's, or the source's for OUTS (DX first).
  typedef x86iroperands::StringFamily<FORM == static_cast<std::uint32_t>(x86iroperands::StringForm::Outs) ? S : D,
                                      static_cast<x86iroperands::StringForm>(FORM)>
      Type;
};
template <std::uint32_t D, std::uint32_t S, std::uint32_t ARG>
struct X86IROperandClass<13, D, S, ARG> {
  typedef x86iroperands::MemoryFamily<D, ARG> Type;
};
template <std::uint32_t D, std::uint32_t S, std::uint32_t ARG>
struct X86IROperandClass<14, D, S, ARG> {
  // FarMemoryFamily decodes any argument other than 0 and 1 as memory and register.
  typedef x86iroperands::FarMemoryFamily<D, ARG> Type;
};
template <std::uint32_t D, std::uint32_t S, std::uint32_t NUMBER>
struct X86IROperandClass<17, D, S, NUMBER> {
  typedef x86iroperands::SizesOnly<17, D, S, NUMBER> Type;
};
template <std::uint32_t D, std::uint32_t S, std::uint32_t NUMBER>
struct X86IROperandClass<18, D, S, NUMBER> {
  // The family number stays in the type, keeping it distinct from a family 17 class with equal
  // sizes and NUMBER.
  typedef x86iroperands::SizesOnly<18, D, S, NUMBER> Type;
};
