#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/common/ReferenceCounted.h"

// What the subject's sigaction installed for one signal.
struct SubjectSignalAction {
  std::uint32_t handler;   // subject address, or 0 (SIG_DFL) or 1 (SIG_IGN)
  std::uint32_t flags;     // the subject's sa_flags unchanged
  std::uint32_t restorer;  // subject address of the restorer
  sigset_t mask;           // the subject's sa_mask, signal n in the host's bit for n
};

constexpr std::uint32_t SUBJECT_SIG_DFL = 0;
constexpr std::uint32_t SUBJECT_SIG_IGN = 1;
constexpr std::uint32_t SUBJECT_SA_SIGINFO = 1u << 2;
constexpr std::uint32_t SUBJECT_SA_RESTORER = 1u << 26;
constexpr std::uint32_t SUBJECT_SA_ONSTACK = 1u << 27;
constexpr std::uint32_t SUBJECT_SA_NODEFER = 1u << 30;
constexpr std::uint32_t SUBJECT_SA_RESETHAND = 1u << 31;

// The subject's signal dispositions, shared by threads created with shared handlers.
class SubjectSignalActionTable : public ReferenceCounted {
 public:
  static constexpr int ENTRY_COUNT = 128;

  SubjectSignalActionTable();
  // A private copy of `parent`'s entries, taken under the parent's lock.
  SubjectSignalActionTable(SubjectSignalActionTable* parent, BaseThreadContext* context);

  SubjectSignalAction entries[ENTRY_COUNT];
};

// The subject's alternate signal stack in the i386 stack_t form, one per thread.
class SubjectSignalStack : public ReferenceCounted {
 public:
  struct Fields {
    std::uint32_t stackPointer;
    std::uint32_t flags;
    std::uint32_t size;
  };

  static constexpr std::uint32_t SUBJECT_SS_DISABLE = 2;

  SubjectSignalStack() : stack{0, SUBJECT_SS_DISABLE, 0}, unusedFlag(0) {}

  Fields stack;
  std::uint8_t unusedFlag;
};
