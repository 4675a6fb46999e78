/*
 * Moves the host registers of a signal context to two places: the thread's subject register file,
 * and a readable dump. The copy asks the register maps which subject register each host register
 * holds, and a store helper for each register kind applies the run byte order. The dump prints the
 * host values as they stand, then the stack around the saved pointer, through whichever sink it is
 * given.
 */
#include "translationController/common/TargetRegisters.h"

#include <cstdint>
#include <cstring>

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/glueLayout/PinnedRegisters.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostSavedRegisters.h"
#include "utilities/common/FaultGuard.h"

namespace {

constexpr unsigned HOST_REGISTERS_PER_KIND = 32;
// The stack pointer's index among the saved registers of the signal context.
constexpr unsigned STACK_POINTER = 1;
constexpr int STACK_DUMP_REACH = 128;
constexpr unsigned VECTOR_BYTES = 16;

bool byteSwapped() { return swapMode == SWAP_MODE_SWAPPED; }

// Keeps the low 32 bits: 0xAAAAAAAA12345678 becomes 0x12345678, or 0x78563412 when the register
// file is swapped.
void storeWord(ThreadContext* context, int id, std::uint64_t value) {
  const std::uint32_t word = static_cast<std::uint32_t>(value);
  context->registers[id] = byteSwapped() ? __builtin_bswap32(word) : word;
}

// Copied as raw bits through memcpy, so no floating-point conversion can alter the value and the
// slot needs no 8-byte alignment.
void storeDouble(ThreadContext* context, int id, std::uint64_t bits) {
  const std::uint64_t stored = byteSwapped() ? __builtin_bswap64(bits) : bits;
  std::memcpy(&context->registers[id], &stored, sizeof stored);
}

// All 16 bytes are reversed as one unit when swapped, so source byte 15 lands at offset 0. The
// source itself is left unchanged.
void storeVector(ThreadContext* context, int id, const unsigned char* bytes) {
  unsigned char stored[VECTOR_BYTES];
  for (unsigned i = 0; i < VECTOR_BYTES; ++i) stored[i] = byteSwapped() ? bytes[VECTOR_BYTES - 1 - i] : bytes[i];
  std::memcpy(&context->xmmArea[id], stored, VECTOR_BYTES);
}

}  // namespace

void copyTargetRegistersToSubjectState(const ExceptionState* state, ThreadContext* context) {
  const bool haveVectors = state->uc_mcontext.v_regs != nullptr;
  for (std::int32_t host = 0; host < HOST_REGISTER_COUNT; ++host) {
    const std::int32_t id = getSubjectRegisterForTargetRegister(host);
    // A negative id marks a host register that holds no subject register, so there is nothing to
    // copy.
    if (id < 0) continue;
    // Host numbers run through general, floating-point and vector registers in one sequence. The
    // bounds must be tested in rising order, and the later kinds subtract their first number to
    // get an index within their own kind.
    if (host < FIRST_HOST_FLOATING_POINT_REGISTER) {
      storeWord(context, id, state->getGpr(static_cast<unsigned>(host)));
    } else if (host < FIRST_HOST_VECTOR_REGISTER) {
      storeDouble(context, id, state->getFprBits(static_cast<unsigned>(host - FIRST_HOST_FLOATING_POINT_REGISTER)));
    } else if (haveVectors) {
      storeVector(context, id, state->getVrBytes(static_cast<unsigned>(host - FIRST_HOST_VECTOR_REGISTER)));
    }
  }
}

void writeTargetRegisterDump(const ExceptionState* state, RegisterDumpSink sink) {
  sink("--- Target integer register dump ---\n");
  for (unsigned n = 0; n < HOST_REGISTERS_PER_KIND; ++n) sink("r%d:\t%016lx\n", static_cast<int>(n), state->getGpr(n));
  sink("nip:\t%016lx\n", state->getGpr(ExceptionState::NIP_REGISTER));
  sink("ctr:\t%016lx\n", state->getGpr(ExceptionState::COUNT_REGISTER));
  sink("lnk:\t%016lx\n", state->getGpr(HOST_LINK_REGISTER));
  sink("xer:\t%016lx\n", state->getGpr(HOST_XER_REGISTER));
  sink("ccr:\t%016lx\n", state->getGpr(HOST_CR_REGISTER));
  sink("--- End of target integer register dump ---\n\n");

  // With a stack pointer of 0x1000 the loop reads 0xF80 to 0x1080, which is 33 doublewords.
  // Unsigned arithmetic wraps: for a pointer of 0 the start lies far above the end, so no word is
  // printed.
  const std::uint64_t stackPointer = state->getGpr(STACK_POINTER);
  sink("--- Target stack dump from $sp-%d to $sp+%d ---\n", STACK_DUMP_REACH, STACK_DUMP_REACH);
  sink("--- Sigcontext says $sp has address 0x%016lx ---\n", stackPointer);
  // The saved stack pointer may be wild in a crash: every word is read under a fault guard
  // and the first unreadable one ends the dump.
  for (std::uint64_t address = stackPointer - STACK_DUMP_REACH; address <= stackPointer + STACK_DUMP_REACH;
       address += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    if (!readWordGuarded(reinterpret_cast<const void*>(address), &word)) break;
    sink("0x%016lx: 0x%016lx\n", address, word);
  }
  // Written after an early stop too, so the section is closed in either case.
  sink("--- End of target stack dump ---\n\n");
}

void dumpTargetRegisters(const ExceptionState* state) { writeTargetRegisterDump(state, &writeFormattedToLog); }
