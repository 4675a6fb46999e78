#pragma once

#include <cstdint>

#include "utilities/Tlinux/FaultSiteMarker.h"

struct ExceptionState;

// Kinds of interrupted host instruction addresses.
enum SpecialType : std::uint32_t {
  SPECIAL_TRANSLATED_HELPER = 0,
  SPECIAL_INTERPRETER_ACCESS = 1,
  SPECIAL_SYSCALL_ENTRY = SPECIAL_SITE_SYSCALL_ENTRY,
  SPECIAL_SYSCALL_EXIT = SPECIAL_SITE_SYSCALL_EXIT,
  SPECIAL_SAFE_POINT = 4,
  SPECIAL_INTERPRETER_SWAPPED_ACCESS = 7,
  SPECIAL_TRANSLATED_CODE = 8,
  SPECIAL_ORDERED_ACCESS = SPECIAL_SITE_ORDERED_ACCESS,
  SPECIAL_SELF_CHECK = 10,
  SPECIAL_INTERPRETER_CONDITIONAL = 11,
  SPECIAL_CODE_FETCH = SPECIAL_SITE_CODE_FETCH,
  SPECIAL_ROUTINE_ACCESS = SPECIAL_SITE_ROUTINE_ACCESS,
  SPECIAL_UNKNOWN = 99,
};

constexpr unsigned SPECIAL_SITE_COUNT = 256;

// The special sites of the program, read from the records its code leaves in the
// special-site section; records beyond them are zero. More than 256 records is an
// internal error.
extern SpecialSiteRecord specialSites[SPECIAL_SITE_COUNT];

// The kind of the interrupted instruction address (NIP) of a signal context: the type of
// the special site at exactly that address, SPECIAL_TRANSLATED_CODE inside a translated-code
// area, else SPECIAL_UNKNOWN.
std::uint32_t classifyFaultSite(const ExceptionState* state);
std::uint32_t classifyFaultAddress(std::uint64_t address);
