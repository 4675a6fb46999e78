#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "utilities/Tlinux/OrderedAccess.h"

// Fields of the i386 structures the process emulation lays out in subject memory (signal
// frames, save areas, register images): little-endian, each written and read with one
// ordered access at the subject address, which is also its host address.
namespace subjectwords {

inline volatile void* at(SubjectAddress address) {
  return reinterpret_cast<volatile void*>(static_cast<std::uintptr_t>(address));
}

inline void put8(SubjectAddress address, std::uint8_t value) { storeReleaseSwapped8(at(address), value); }
inline void put16(SubjectAddress address, std::uint16_t value) { storeReleaseSwapped16(at(address), value); }
inline void put32(SubjectAddress address, std::uint32_t value) { storeReleaseSwapped32(at(address), value); }
inline void put64(SubjectAddress address, std::uint64_t value) { storeReleaseSwapped64(at(address), value); }
inline void putBytes(SubjectAddress address, const std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) put8(address + i, bytes[i]);
}

inline std::uint16_t get16(SubjectAddress address) { return loadAcquireSwapped16(at(address)); }
inline std::uint32_t get32(SubjectAddress address) { return loadAcquireSwapped32(at(address)); }
inline std::uint64_t get64(SubjectAddress address) { return loadAcquireSwapped64(at(address)); }

}  // namespace subjectwords
