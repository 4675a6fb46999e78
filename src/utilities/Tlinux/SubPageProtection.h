#pragma once

#include <cstdint>

// Access rights of the 4 KiB sub-pages of host pages. Each host page of a run has one
// word, two bits per sub-page with sub-page k at shift 30 - 2k: 0 full access, 1 no
// write, 3 no access. On host pages larger than 4 KiB the kernel keeps the words; on
// 4 KiB pages each page is given mprotect rights instead: none for 3, else the page's
// own rights from its host page-map entry (read-write for a composed page), less write
// for 1.
class SubPageProtection {
 public:
  // Sets the rights of the run [viewAddress, viewAddress + length) of whole host pages
  // from one word per page; hostEntry is the run's host page-map entry. Returns 0 or the
  // errno of the failing call.
  static int set(std::uint64_t viewAddress, std::uint64_t length, const std::uint32_t* words, std::uint16_t hostEntry);
  // True when the layer uses the kernel's sub-page call (host pages above 4 KiB).
  static bool needsKernelCall();
  // The mprotect rights of a host page whose entry is hostEntry for a sub-page value.
  static int pageRights(std::uint16_t hostEntry, unsigned value);
};
