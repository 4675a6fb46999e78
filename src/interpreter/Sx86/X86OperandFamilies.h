// The operand classes of the interpreter, by family: the ModRM families, the implicit
// ones (planted registers, immediates, offsets, strings, segment and system registers)
// and the memory-only and x87 ones; X86OperandClass maps the generator's (family, bits,
// argument) triple of every class name to its class.
#pragma once

#include <cstdint>
#include <type_traits>

#include "interpreter/Sx86/ImplicitOperandFamilies.h"
#include "interpreter/Sx86/ModRMOperandFamilies.h"
#include "interpreter/Sx86/X87OperandFamilies.h"

// The class of a generated class name. Arguments per family: 2 the source size; 3 0 for
// Sreg,RM16 and 1 for RM16,Sreg; 4 0 register and memory, 1 register and far pointer,
// 2 far pointer alone; 5 the immediate size; 7 0 count 1, 1 count CL; 9 0 register from
// the opcode, 1 the stack pointer; 12 the PortForm, 3 for OUT to an immediate port;
// 16 0 load, 1 store; 17 the StringForm; 18 the segment number; every other family 0.
// Family 21 holds the memory-operand classes of the x87 and memory-only forms (1 the state
// image, 2 packed BCD), family 22 the MMX and SSE classes by their number in the list,
// family 23 the x87 stack registers (1 the destination form), family 24 the floats in memory.
template <std::uint32_t FAMILY, std::uint32_t N, std::uint32_t ARG>
struct X86OperandClass;

#define X86_OPERAND_FAMILY(family, arg, ...) \
  template <std::uint32_t N>                 \
  struct X86OperandClass<family, N, arg> {   \
    typedef __VA_ARGS__ Type;                \
  };
X86_OPERAND_FAMILY(1, 0, x86operands::RMReg<N>)
X86_OPERAND_FAMILY(3, 0, x86operands::SregRM16)
X86_OPERAND_FAMILY(3, 1, x86operands::RM16Sreg)
X86_OPERAND_FAMILY(4, 0, x86operands::RegMem<N>)
X86_OPERAND_FAMILY(4, 1, x86operands::RegFarMem<N>)
X86_OPERAND_FAMILY(4, 2, x86operands::FarMem<N>)
X86_OPERAND_FAMILY(6, 0, x86operands::RM<N>)
X86_OPERAND_FAMILY(7, 0, x86operands::RMCount<N, false>)
X86_OPERAND_FAMILY(7, 1, x86operands::RMCount<N, true>)
X86_OPERAND_FAMILY(8, 0, x86operands::RMStore16<N>)
X86_OPERAND_FAMILY(9, 0, x86operands::OpReg<N>)
X86_OPERAND_FAMILY(9, 1, x86operands::StackPointer<N>)
X86_OPERAND_FAMILY(10, 0, x86operands::RegReg<N>)
X86_OPERAND_FAMILY(11, 0, x86operands::OpRegImm<N>)
X86_OPERAND_FAMILY(12, 0, x86operands::Port<N, x86operands::PORT_FROM_DX>)
X86_OPERAND_FAMILY(12, 1, x86operands::Port<N, x86operands::PORT_TO_DX>)
X86_OPERAND_FAMILY(12, 2, x86operands::Port<N, x86operands::PORT_FROM_PORT8>)
X86_OPERAND_FAMILY(12, 3, x86operands::PortImmediateOut)
X86_OPERAND_FAMILY(13, 0, x86operands::Immediate<N, false>)
X86_OPERAND_FAMILY(14, 0, x86operands::Relative<N>)
X86_OPERAND_FAMILY(15, 0, x86operands::FarPointer<N>)
X86_OPERAND_FAMILY(16, 0, x86operands::MoffsLoad<N>)
X86_OPERAND_FAMILY(16, 1, x86operands::MoffsStore<N>)
X86_OPERAND_FAMILY(19, 0, x86operands::SystemRegister)
X86_OPERAND_FAMILY(20, 0, x86operands::NoOperands)
X86_OPERAND_FAMILY(21, 0, x86operands::IntegerMemory<N>)
X86_OPERAND_FAMILY(21, 1, x86operands::StateImage)
X86_OPERAND_FAMILY(21, 2, x86operands::BcdMemory)
X86_OPERAND_FAMILY(23, 0, x86operands::X87Register<false>)
X86_OPERAND_FAMILY(23, 1, x86operands::X87Register<true>)
X86_OPERAND_FAMILY(24, 0, x86operands::FloatMemory<N>)
#undef X86_OPERAND_FAMILY

template <std::uint32_t N, std::uint32_t S>
struct X86OperandClass<2, N, S> {
  typedef x86operands::RegRM<N, S> Type;
};
template <std::uint32_t N, std::uint32_t I>
struct X86OperandClass<5, N, I> {
  typedef typename std::conditional<I == 8 && N != 8, x86operands::RMImm8<N>, x86operands::RMImm<N>>::type Type;
};
template <std::uint32_t N, std::uint32_t F>
struct X86OperandClass<17, N, F> {
  typedef x86operands::String<N, static_cast<x86operands::StringForm>(F)> Type;
};
template <std::uint32_t N, std::uint32_t NUMBER>
struct X86OperandClass<22, N, NUMBER> {
  typedef x86operands::SimdOperands<NUMBER> Type;
};
template <std::uint32_t N, std::uint32_t SEGMENT>
struct X86OperandClass<18, N, SEGMENT> {
  typedef x86operands::SegmentRegister<SEGMENT> Type;
};
