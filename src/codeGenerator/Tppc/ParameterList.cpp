#include "codeGenerator/Tppc/ParameterList.h"

#include <cstring>

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// The highest register from r13 (f13) down whose busy flag is clear; every one busy is an
// internal error: a move would read a register an earlier move overwrote.
std::int32_t freeScratch(const bool* busy) {
  for (std::int32_t r = ParameterList::TRACKED_REGISTERS - 1; r >= 0; --r) {
    if (!busy[r]) return r;
  }
  reportInternalError("No free register for the parameter moves: every register is busy.");
  return -1;
}

void markBusy(bool* busy, std::int32_t r) {
  if (r >= 0 && r < ParameterList::TRACKED_REGISTERS) busy[r] = true;
}

bool isBusy(const bool* busy, std::int32_t r) { return r >= 0 && r < ParameterList::TRACKED_REGISTERS && busy[r]; }

void releaseBusy(bool* busy, std::int32_t r) {
  if (r >= 0 && r < ParameterList::TRACKED_REGISTERS) busy[r] = false;
}

}  // namespace

// The stack pointer, the TOC and the thread pointer are never free.
bool ParameterList::isReserved(const Bank& bank, std::int32_t r) {
  return bank.registerKind == GENERAL_REGISTER && (r == 1 || r == 2 || r == 13);
}

bool ParameterList::readLater(const Entry* entries, int from, std::int32_t r, const Bank& bank) {
  for (int i = from; i < MAX_ENTRIES && entries[i].kind != NO_ENTRY; ++i) {
    if (entries[i].kind == bank.registerKind && entries[i].*bank.source == r) return true;
  }
  return false;
}

ParameterList::ParameterList(BackEnd* owner) : owner(owner), bufferHolder(owner) { reset(); }

void ParameterList::reset() {
  gprCount = 0;
  fprCount = 0;
  nextGpr = FIRST_GPR_ARGUMENT;
  nextFpr = FIRST_FPR_ARGUMENT;
  std::memset(gpr, 0, sizeof gpr);
  std::memset(fpr, 0, sizeof fpr);
  std::memset(gprBusy, 0, sizeof gprBusy);
  std::memset(fprBusy, 0, sizeof fprBusy);
  gprBusy[1] = gprBusy[2] = gprBusy[13] = true;  // the stack, the TOC and the thread pointer
}

ParameterList::Entry& ParameterList::nextEntry(Entry* entries, std::int32_t count) {
  if (count >= MAX_ENTRIES) reportInternalError("Too many parameters for one call.");
  return entries[count];
}

void ParameterList::addRegisterParameter(std::int32_t source) {
  Entry& entry = nextEntry(gpr, gprCount);
  entry = Entry{GENERAL_REGISTER, nextGpr, 0, source, 0, 0, 0.0};
  markBusy(gprBusy, source);
  ++nextGpr;
  ++gprCount;
}

void ParameterList::addImmediateParameter(std::uint64_t value) {
  Entry& entry = nextEntry(gpr, gprCount);
  entry = Entry{GENERAL_IMMEDIATE, nextGpr, 0, 0, 0, value, 0.0};
  ++nextGpr;
  ++gprCount;
}

void ParameterList::addFloatRegisterParameter(std::int32_t source) {
  Entry& entry = nextEntry(fpr, fprCount);
  entry = Entry{FLOAT_REGISTER, 0, nextFpr - 32, 0, source, 0, 0.0};
  markBusy(fprBusy, source);
  ++nextFpr;
  ++fprCount;
}

void ParameterList::addFloatImmediateParameter(double value) {
  Entry& entry = nextEntry(fpr, fprCount);
  entry = Entry{FLOAT_IMMEDIATE, 0, nextFpr - 32, 0, 0, 0, value};
  ++nextFpr;
  ++fprCount;
}

void ParameterList::emitMoves(Entry* entries, const Bank& bank) {
  for (int i = 0; i < MAX_ENTRIES && entries[i].kind != NO_ENTRY; ++i) {
    Entry& entry = entries[i];
    const std::int32_t target = entry.*bank.target;
    // Floating-point immediates are accepted by the list but have no emitter.
    if (bank.registerKind == FLOAT_REGISTER && entry.kind != FLOAT_REGISTER) {
      reportInternalError("Reached a case for a generate which has not yet been implemented.");
    }
    if (isBusy(bank.busy, target) && entry.*bank.source != target) {
      // The target still holds a value a later move reads: park it and redirect the readers.
      const std::int32_t scratch = freeScratch(bank.busy);
      owner->emit(bank.move(scratch, target));
      bank.busy[scratch] = true;
      for (int later = 0; later < MAX_ENTRIES; ++later) {
        if (entries[later].kind == bank.registerKind && entries[later].*bank.source == target) {
          entries[later].*bank.source = scratch;
        }
      }
    }
    const std::int32_t source = entry.*bank.source;
    if (entry.kind != bank.registerKind) {
      owner->loadImmediate64(static_cast<TRegID>(target), entry.immediate);
    } else if (source != target) {
      owner->emit(bank.move(target, source));
    }
    // A written argument stays until the call; a source nothing reads any more is free.
    markBusy(bank.busy, target);
    if (entry.kind == bank.registerKind && source != target && !isReserved(bank, source) &&
        !readLater(entries, i + 1, source, bank)) {
      releaseBusy(bank.busy, source);
    }
  }
}

void ParameterList::setParameters() {
  emitMoves(gpr, Bank{gprBusy, &Entry::gprTarget, &Entry::gprSource, GENERAL_REGISTER,
                      [](std::uint32_t to, std::uint32_t from) { return ppcMr(to, from); }});
  emitMoves(fpr, Bank{fprBusy, &Entry::fprTarget, &Entry::fprSource, FLOAT_REGISTER,
                      [](std::uint32_t to, std::uint32_t from) { return ppcFmr(to, from); }});
  reset();
}
