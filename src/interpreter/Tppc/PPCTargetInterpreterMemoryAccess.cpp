/*
 * Moves values between registers and memory in two layers. The checked entry points call
 * checkAccess on the whole span, then readRaw or writeRaw, and load and store also reverse the
 * bytes when littleEndian is set. The raw layer splits an access at page boundaries, has
 * hostAddressOf translate each piece, and follows a redirected piece with a barrier. The
 * readTargetMemory methods enter the raw layer directly, so they neither check nor reverse.
 */
#include <cstring>

#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterLinks.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/memoryManager/common/PageMap.h"

// The access layer of the loads and stores. Subject memory lies at the host address of its
// subject address in the view that holds its page (4 GiB apart per view), or in the window
// of a redirected page. Accesses split at every 4096-byte page boundary they cross,
// whatever the host's page size, so that each half reaches its own page.

namespace {

constexpr std::uint64_t SPLIT_PAGE = 4096;
constexpr std::uint64_t SUBJECT_SPACE_LAST = 0xFFFFFFFFu;

// Whether `size` bytes at `address` lie on two 4096-byte pages.
constexpr bool crossesPage(std::uint64_t address, unsigned size) {
  // Four bytes at 4094 give past = 2, so two of them lie on the next page. At 4092 past is 0: the
  // access ends exactly at the boundary and stays whole.
  const std::uint64_t past = (address + size) % SPLIT_PAGE;
  return past >= 1 && past < size;
}

std::uint64_t reversed(std::uint64_t value, unsigned size) {
  switch (size) {
    case 2:
      return __builtin_bswap16(static_cast<std::uint16_t>(value));
    case 4:
      return __builtin_bswap32(static_cast<std::uint32_t>(value));
    case 8:
      return __builtin_bswap64(value);
    default:
      return value;
  }
}

}  // namespace

std::uint64_t PPCTargetInterpreter::hostAddressOf(std::uint64_t address, bool* redirected) {
  *redirected = false;
  const std::uint64_t host = redirectSharedMemoryAddress(nullptr, nullptr, address, redirected);
  // A redirected address is already final, so it must leave before a view offset could be added.
  // The range test also makes the 32-bit cast below lossless.
  if (*redirected || host > SUBJECT_SPACE_LAST) return host;
  const AddressSpaceID view = getAddressSpaceIDOfPage(static_cast<std::uint32_t>(host));
  // A page in view 2 at 0x10000 is reached at 0x200010000.
  return view == NO_ADDRESS_SPACE ? host : host + (static_cast<std::uint64_t>(view) << 32);
}

std::uint64_t PPCTargetInterpreter::readRaw(std::uint64_t address, unsigned size) {
  if (size > 1 && crossesPage(address, size)) {
    const unsigned half = size / 2;
    // Reading this half in its own statement fixes the order, lower address first. It holds the
    // more significant bytes: 0x1122 followed by 0x3344 joins to 0x11223344.
    const std::uint64_t high = readRaw(address, half);
    // A half may split again: four bytes at 4093 become two at 4093 and two at 4095, and the
    // latter become single bytes. Size 1 ends the recursion.
    return high << (8 * half) | readRaw(address + half, half);
  }
  bool redirected;
  const std::uint64_t host = hostAddressOf(address, &redirected);
  std::uint64_t value;
  switch (size) {
    case 1:
      value = *reinterpret_cast<const volatile std::uint8_t*>(host);
      break;
    case 2:
      value = *reinterpret_cast<const volatile std::uint16_t*>(host);
      break;
    case 4:
      value = *reinterpret_cast<const volatile std::uint32_t*>(host);
      break;
    default:
      value = *reinterpret_cast<const volatile std::uint64_t*>(host);
      break;
  }
  // The barrier has to follow the access, and in a split read each redirected piece gets its own.
  if (redirected) PPCTargetInterpreterLinks::redirectedAccessBarrier(false);
  return value;
}

void PPCTargetInterpreter::writeRaw(std::uint64_t address, unsigned size, std::uint64_t value) {
  if (size > 1 && crossesPage(address, size)) {
    const unsigned half = size / 2;
    writeRaw(address, half, value >> (8 * half));
    // The mask keeps the low half, 0xFFFFFFFF for an 8-byte store. Since half is at most 4, the
    // shift stays below 64.
    writeRaw(address + half, half, value & ((std::uint64_t{1} << (8 * half)) - 1));
    return;
  }
  bool redirected;
  const std::uint64_t host = hostAddressOf(address, &redirected);
  switch (size) {
    case 1:
      *reinterpret_cast<volatile std::uint8_t*>(host) = static_cast<std::uint8_t>(value);
      break;
    case 2:
      *reinterpret_cast<volatile std::uint16_t*>(host) = static_cast<std::uint16_t>(value);
      break;
    case 4:
      *reinterpret_cast<volatile std::uint32_t*>(host) = static_cast<std::uint32_t>(value);
      break;
    default:
      *reinterpret_cast<volatile std::uint64_t*>(host) = value;
      break;
  }
  if (redirected) PPCTargetInterpreterLinks::redirectedAccessBarrier(true);
}

double PPCTargetInterpreter::readTargetMemorySingle(std::uint64_t address) {
  // The four bytes are widened to the register's double format by the processor, so memcpy only
  // reinterprets the bits.
  const std::uint64_t bits = hostLfsx(static_cast<std::uint32_t>(readRaw(address, 4)));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double PPCTargetInterpreter::readTargetMemoryDouble(std::uint64_t address) {
  const std::uint64_t bits = readRaw(address, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t PPCTargetInterpreter::loadTargetByte(std::uint64_t address) {
  checkAccess(address, 1, false);
  return readRaw(address, 1);
}

void PPCTargetInterpreter::storeTargetByte(std::uint64_t address, std::uint64_t value) {
  checkAccess(address, 1, true);
  writeRaw(address, 1, value);
}

double PPCTargetInterpreter::loadTargetDouble(std::uint64_t address) {
  const std::uint64_t bits = load(address, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t PPCTargetInterpreter::load(std::uint64_t address, unsigned size) {
  checkAccess(address, size, false);
  const std::uint64_t value = readRaw(address, size);
  // Reversal waits until split halves are joined, so it acts on the whole value: 0x11223344
  // becomes 0x44332211.
  return littleEndian ? reversed(value, size) : value;
}

void PPCTargetInterpreter::store(std::uint64_t address, unsigned size, std::uint64_t value) {
  checkAccess(address, size, true);
  // Reversal comes before writeRaw, which may split the value and needs its bytes already in
  // memory order.
  writeRaw(address, size, littleEndian ? reversed(value, size) : value);
}
