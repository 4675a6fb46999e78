/*
 * Recovers the value of a subject register that interrupted translated code had not yet stored,
 * and registers the processor's configuration switches. The destination id picks a class, which
 * decides how many bytes are written and how a location is interpreted. Integer values pass
 * through a 64-bit intermediate, while floating-point and vector values move as raw bits. A class
 * and rectification type that do not fit together are reported, and the register file stays
 * unchanged.
 */
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

#include <cstring>
#include <utility>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

std::uint32_t X87_FILD_MODE = 0;
std::uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE = 0;
bool MMX_ENABLED = true;
bool SSE2_ENABLED = true;

namespace {

const ConfigHandler::EnumEntry X87_PRECISION_NAMES[] = {{"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};
const ConfigHandler::EnumEntry X87_CONSTANT_MODE_NAMES[] = {{"OFF", 0}, {"EXACT", 1}, {"EXPONENT", 2}, {nullptr, 0}};

ConfigHandler::EnumConfigSwitchFunctor x87PrecisionFunctor(X87_PRECISION_NAMES);
ConfigHandler::EnumConfigSwitchFunctor x87ConstantModeFunctor(X87_CONSTANT_MODE_NAMES);

ConfigSwitchRecord processorSwitches[] = {
    {"X87_PRECISION_TYPE", &X87_PRECISION_TYPE, &x87PrecisionFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"X87_FILD_MODE", &X87_FILD_MODE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"X87_80BIT_CONST_TO_DOUBLE_MODE", &X87_80BIT_CONST_TO_DOUBLE_MODE, &x87ConstantModeFunctor, CONFIG_FROM_NOWHERE},
    {"MMX_ENABLED", &MMX_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SSE_ENABLED", &SSE_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    {"SSE2_ENABLED", &SSE2_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    CONFIG_TABLE_END,
};

// Static objects in one source file are constructed in declaration order, so the functors and
// table come before the handler, and the handler before its registration.
ConfigHandler processorSwitchHandler(processorSwitches);
ConfigHandlerRegistration processorSwitchRegistration(CONFIG_HANDLER_REGISTER_IDENTITIES, &processorSwitchHandler);

}  // namespace

namespace {

enum DestinationClass { CLASS_NONE, CLASS_INTEGER, CLASS_WIDE_INTEGER, CLASS_FLOATING_POINT, CLASS_VECTOR };

bool inRange(std::uint32_t id, RegisterID first, RegisterID last) { return id >= first && id <= last; }

// The eight-byte classes are tested before the REG_LAZYINC bound, so an id that satisfies both is
// not cut to one word.
DestinationClass destinationClassOf(std::uint32_t id) {
  if (inRange(id, REG_MM0, REG_MM7_W2) || inRange(id, REG_FP_INT_0_L, REG_FP_INT_7_H) ||
      inRange(id, REG_FP0_80BIT, REG_FP1_LAZY_80BIT)) {
    return CLASS_WIDE_INTEGER;
  }
  if (inRange(id, REG_XMM0_FP_L, REG_XMM7_FP_H) || inRange(id, REG_FP0, REG_FP1_LAZY)) return CLASS_FLOATING_POINT;
  if (id <= REG_LAZYINC) return CLASS_INTEGER;
  if (inRange(id, REG_XMM0, REG_XMM7)) return CLASS_VECTOR;
  return CLASS_NONE;
}

// A slot is read as 64 bits: location 4402 is slot 306, the first spill slot, and takes words 306
// and 307. A 32-bit destination later keeps the low half.
std::uint64_t integerLocationValue(const ExceptionState* hostContext, const ThreadContext* context,
                                   RectificationImmediate location) {
  if (location >= REGISTER_FILE_LOCATION) return readRegister64(context->registers, location - REGISTER_FILE_LOCATION);
  unsigned index = location == NO_TARGET_REGISTER ? ExceptionState::COUNT_REGISTER : location;
  return hostContext->getGpr(index);
}

}  // namespace

// The immediates array must hold one entry, or two for RECTIFY_LOCATION_PLUS_CONSTANT.
void SubjectExecutionState::rectifyLazyDefinitions(ExceptionState* hostContext, ThreadContext* context, RegisterID id,
                                                   RectificationType type,
                                                   const RectificationImmediate* immediates) const {
  std::uint32_t* registers = context->registers;
  switch (destinationClassOf(id)) {
    case CLASS_NONE:
      reportInternalError("Unknown subject reg %d (type %d)", static_cast<int>(id), static_cast<int>(type));
      return;
    case CLASS_INTEGER:
    case CLASS_WIDE_INTEGER: {
      std::uint64_t value;
      if (type == RECTIFY_CONSTANT) {
        value = immediates[0];
      } else if (type == RECTIFY_LOCATION || type == RECTIFY_LOCATION_PLUS_CONSTANT) {
        value = integerLocationValue(hostContext, context, immediates[0]);
        // The immediate is unsigned, so -1 is added as 0xffffffff: 5 becomes 0x100000004, and the
        // cast for a 32-bit register leaves 4.
        if (type == RECTIFY_LOCATION_PLUS_CONSTANT) value += immediates[1];
      } else {
        reportInternalError("Unhandled lazy state %d (for sreg %d)", static_cast<int>(type), static_cast<int>(id));
        return;
      }
      if (destinationClassOf(id) == CLASS_INTEGER) {
        writeRegisterWord(registers, id, static_cast<std::uint32_t>(value));
      } else {
        writeRegister64(registers, id, value);
      }
      return;
    }
    case CLASS_FLOATING_POINT: {
      if (type != RECTIFY_LOCATION) {
        reportInternalError("Unhandled lazy FP state %d (for sreg %d)", static_cast<int>(type), static_cast<int>(id));
        return;
      }
      RectificationImmediate location = immediates[0];
      if (location >= REGISTER_FILE_LOCATION) {
        // Source and destination are both in the run byte order, so the bytes move unconverted;
        // memmove allows the two to overlap.
        std::memmove(registers + id, registers + (location - REGISTER_FILE_LOCATION), 8);
      } else {
        // Floating-point registers are numbered from 32 among the target locations, so location 33
        // is register 1.
        writeRegister64(registers, id, hostContext->getFprBits(location - 32));
      }
      return;
    }
    case CLASS_VECTOR: {
      if (type != RECTIFY_LOCATION) {
        reportInternalError("Unhandled lazy Vector state %d (for sreg %d)", static_cast<int>(type),
                            static_cast<int>(id));
        return;
      }
      // The division drops the word offset within an XMM register: id 157 gives word 156, where
      // XMM1 starts, and all sixteen bytes are replaced.
      std::uint32_t* destination = context->xmmArea + REG_XMM0 + 4 * ((id - REG_XMM0) / 4);
      RectificationImmediate location = immediates[0];
      if (location >= REGISTER_FILE_LOCATION) {
        std::memmove(destination, context->xmmArea + (location - REGISTER_FILE_LOCATION), 16);
      } else {
        unsigned char bytes[16];
        std::memcpy(bytes, hostContext->getVrBytes(location - 64), 16);
        if (swapMode == SWAP_MODE_SWAPPED) {
          // The swapped register file keeps XMM bytes in x86 memory order, so the whole vector is
          // reversed. The loop stops at 8 because going on to 16 would swap each pair back.
          for (int i = 0; i < 8; ++i) std::swap(bytes[i], bytes[15 - i]);
        }
        std::memcpy(destination, bytes, 16);
      }
      return;
    }
  }
}
