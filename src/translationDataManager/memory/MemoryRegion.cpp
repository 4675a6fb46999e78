/*
 * Sets up the header that starts a region and turns region types into names for the dump. Both the
 * constructor and the name lookup test a type against the same firstType and lastType bounds, but
 * the constructor reports an invalid one while the lookup falls back to a name.
 */
#include "translationDataManager/memory/MemoryRegion.h"

#include "errorManager/jx/common/Report.h"

namespace {

// Indexed by MemoryRegionType, so the order must follow the enum: entry 0 serves invalid types and
// entry 20 is UNNAMED.
const char* const regionTypeNames[] = {"INVALID",
                                       "BASICBLOCK",
                                       "SUCC-INFO",
                                       "SUCC-ARRAY",
                                       "BBTARGETCODE",
                                       "GBTARGETCODE",
                                       "BBEXTRAINFO",
                                       "ENTRY",
                                       "EXIT",
                                       "BLOCKSTORE",
                                       "POOLARRAY",
                                       "POOLITEM",
                                       "BLOCKDIRECTORY",
                                       "TAREGIONINFO",
                                       "MEMORYSOURCE",
                                       "BBTARGETCODE_DATASTRUCT",
                                       "GBTARGETCODE_DATASTRUCT",
                                       "SUBJECTCODE_BACKUP",
                                       "PLT_MAP",
                                       "ANALYSIS_DATA_HEAP",
                                       "UNNAMED"};

}  // namespace

// used starts at dataOffset, so carve() begins behind the header: with size 4096 and dataOffset
// 64, room() is 4032.
MemoryRegion::MemoryRegion(MemoryRegionType type, std::size_t dataOffset, std::size_t size)
    : type(type), size(size), used(dataOffset), word(0), reserved(0), next(nullptr) {
  if (type < firstType || type > lastType)
    reportInternalError("MemoryRegion created with invalid type %d", static_cast<int>(type));
}

const char* MemoryRegion::typeName(std::uint32_t type) {
  return type >= firstType && type <= lastType ? regionTypeNames[type] : regionTypeNames[0];
}
