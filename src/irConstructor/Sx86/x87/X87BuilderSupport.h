// What the inline x87 builders share: the stack resolved on the tag at translation time
// (reads of ST(i), writes, pushes and pops with the x87's stack-fault response), the
// operand of the arithmetic and compare forms, and the decision whether an instruction is
// built here or left to a substitute routine or the interpreter (nodes the back end does
// not generate yet).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <typeinfo>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/x87/IRFloatingPointAdapters.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// The stack index the ModRM byte names.
std::uint32_t stackIndex(Operands* handler);

// Whether the back end generates every one of the node classes.
bool generated(std::initializer_list<const std::type_info*> classes);

// Whether the back end generates the nodes of an inline form in the block's model: in the
// double model `doubleClasses`, in the 80-bit model the classes the 80-bit nodes are
// lowered into.
bool modelGenerated(Delegate* delegate, std::initializer_list<const std::type_info*> doubleClasses);
// The adapters' precision code of the block's model.
FpPrecisionCode precision(Delegate* delegate);

// Whether the builder goes on inline: after the common start, with the nodes it builds
// generated (modelGenerated), ST(i) of each index in `reads` read and, when `pushes`, the
// slot below TOP written; an empty register read or a full one pushed onto builds the
// indefinite value, so they need its constant as well. Otherwise the instruction is left
// to the interpreter and false comes back.
bool buildsInline(Delegate* delegate, Operands* handler, std::initializer_list<std::uint32_t> reads, bool pushes,
                  std::initializer_list<const std::type_info*> classes);

// ST(i): the indefinite value with the stack-fault marks when the register is empty.
Expression* readStack(Delegate* delegate, std::uint32_t i, bool* underflow = nullptr);
// ST(i) := value; with forceFault the indefinite value and the stack-fault marks instead.
void writeStack(Delegate* delegate, std::uint32_t i, Expression* value, bool forceFault = false);
// The push of the x87: the slot below TOP receives the value (the indefinite value onto a
// full slot, with the stack-fault marks), becomes valid and ST(0); C1 tells the overflow.
void push(Delegate* delegate, Expression* value);
// ST(0) replaced by value: a pop, then a push without the C1 step.
void replaceTop(Delegate* delegate, Expression* value);
void setC1(Delegate* delegate, std::int32_t value);

// The exact integer a double-model slot keeps beside its value (FILD m64), as a move carries
// it to another slot: whether the slot holds one, and its two words.
struct IntegerShadow {
  bool kept;
  Expression* words[2];
};
IntegerShadow readShadow(Delegate* delegate, std::uint32_t slot);
// Gives `slot`, just written with the moved value, the shadow read from the source.
void writeShadow(Delegate* delegate, std::uint32_t slot, const IntegerShadow& shadow);
// Whether ST(0) keeps an exact integer beside its value.
bool topHasShadow(Delegate* delegate);

// The operand of an arithmetic or compare form as a double: ST(i), or a float or integer in
// memory converted.
Expression* sourceOperand(Delegate* delegate, Operands* handler);
// The conversion sourceOperand builds for this handler's operand (a class the back end
// has always generated for the others).
const std::type_info* sourceClass(Operands* handler);
// Whether the builder goes on through a substitute routine: after the common start, with
// ST(i) of each index in `reads` holding a value and, when `pushes`, the slot below TOP
// free (the routines do not model the stack fault). Otherwise the instruction is left to
// the interpreter and false comes back.
bool stackInOrder(Delegate* delegate, Operands* handler, std::initializer_list<std::uint32_t> reads, bool pushes);

}  // namespace irx87
