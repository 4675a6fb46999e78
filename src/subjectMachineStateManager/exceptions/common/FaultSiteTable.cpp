/*
 * Copies the special-site records into a fixed table before main, then classifies host instruction
 * addresses by a linear search of it. An address without a record falls through to the
 * translated-code test, so an exact site match takes precedence.
 */
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/common/StaticLock.h"

SpecialSiteRecord specialSites[SPECIAL_SITE_COUNT];

namespace {

// Filled before main: the signal handlers only read the table.
struct SpecialSiteTableFiller {
  SpecialSiteTableFiller() {
    const SpecialSiteRecord* begin = specialSitesBegin();
    const SpecialSiteRecord* end = specialSitesEnd();
    // Without records the table stays zero, and the search stops at its first entry.
    if (begin == nullptr || end == nullptr) return;
    if (end - begin > static_cast<long>(SPECIAL_SITE_COUNT)) {
      reportInternalError("Too many special sites: %ld", static_cast<long>(end - begin));
    }
    for (unsigned i = 0; begin + i < end; ++i) specialSites[i] = begin[i];
  }
} specialSiteTableFiller;

}  // namespace

std::uint32_t classifyFaultAddress(std::uint64_t address) {
  for (const SpecialSiteRecord& site : specialSites) {
    // Unused entries are zero from static initialisation; a full table has no such end mark and
    // the loop ends with the array.
    if (site.address == 0) break;  // the records end here
    if (site.address == address) return site.type;
  }
  return MachineStateLinks::isTranslatedCode(address) ? SPECIAL_TRANSLATED_CODE : SPECIAL_UNKNOWN;
}

std::uint32_t classifyFaultSite(const ExceptionState* state) { return classifyFaultAddress(state->getNip()); }
