#pragma once

// Special sites: host instructions that the fault handlers must recognise by their exact
// address (accesses to subject memory whose faults are repaired and retried, system-call
// instructions of the native wrappers, ...). Each one is recorded as {address, type} in the
// linker section "vexa_special_sites"; the fault handling builds its table from there.
//
// In assembly: `SPECIAL_SITE type, instruction operands` emits the instruction and its
// record. In inline assembly the same is done by VEXA_SPECIAL_SITE_ASM("type", "insn").

#define VEXA_SPECIAL_SITE_SECTION vexa_special_sites

// Site types.
#define SPECIAL_SITE_SYSCALL_ENTRY 2   // the sc of a native system-call wrapper
#define SPECIAL_SITE_SYSCALL_EXIT 3    // the instruction after that sc
#define SPECIAL_SITE_ORDERED_ACCESS 9  // ordered accessors of subject memory; address in r0
#define SPECIAL_SITE_CODE_FETCH 12     // the translator's fetch of subject code; address in r0
#define SPECIAL_SITE_ROUTINE_ACCESS 13  // the run-time routines' accesses of subject memory

#ifdef __ASSEMBLER__
/* clang-format off */

.macro SPECIAL_SITE type:req, instruction:vararg
990:
  \instruction
  .pushsection vexa_special_sites, "aw"
  .balign 8
  .quad 990b
  .long \type
  .long 0
  .popsection
.endm

/* clang-format on */
#else

#include <cstdint>

#define VEXA_SPECIAL_SITE_ASM(type, instruction) \
  "990:\n\t" instruction                         \
  "\n\t"                                         \
  ".pushsection vexa_special_sites, \"aw\"\n\t"  \
  ".balign 8\n\t"                                \
  ".quad 990b\n\t"                               \
  ".long " type                                  \
  "\n\t"                                         \
  ".long 0\n\t"                                  \
  ".popsection\n\t"

struct SpecialSiteRecord {
  std::uint64_t address;
  std::uint32_t type;
  std::uint32_t reserved;
};

extern "C" const SpecialSiteRecord __start_vexa_special_sites[] __attribute__((weak));
extern "C" const SpecialSiteRecord __stop_vexa_special_sites[] __attribute__((weak));

// The records of every special site linked into the program.
inline const SpecialSiteRecord* specialSitesBegin() { return __start_vexa_special_sites; }
inline const SpecialSiteRecord* specialSitesEnd() { return __stop_vexa_special_sites; }

#endif
