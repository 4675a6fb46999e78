/*
 * Gives the substitute routines their loads and stores of subject memory, from 8 bits up to ten
 * bytes. The functions in the anonymous namespace cut the address to 32 bits and make the single
 * accesses; the public ones build wider values from them. No state is kept here and nothing is
 * checked beforehand, so a wide value can be half written when a later access faults. The order
 * and width of the accesses therefore matter as much as the values, and changing either changes
 * what a fault leaves in memory.
 */
#include "irConstructor/Sx86/SubstituteMemory.h"

#include "utilities/Tlinux/OrderedAccess.h"

// Every access goes through the routine access sites: a fault of one is the subject's, at
// the instruction the routine runs for (whose state the call left in the thread context),
// with the accesses before it done.
namespace {

volatile std::uint8_t* subjectAddress(std::uint64_t address) {
  // The cast drops bits 32-63, so a sum past 4 GB wraps as a subject address does: 0xFFFFFFFC + 4
  // reaches address 0.
  return reinterpret_cast<volatile std::uint8_t*>(std::uintptr_t{std::uint32_t(address)});
}
std::uint64_t subjectLoadU8(std::uint64_t address) { return routineLoadSwapped8(subjectAddress(address)); }
std::uint64_t subjectLoadU16(std::uint64_t address) { return routineLoadSwapped16(subjectAddress(address)); }
std::uint64_t subjectLoadU32(std::uint64_t address) { return routineLoadSwapped32(subjectAddress(address)); }
// Two 32-bit accesses, the low word first.
std::uint64_t subjectLoad64(std::uint64_t address) {
  // A separate statement fixes the order, which the operands of one expression would leave open.
  // Bytes 01 to 08 in memory give low 0x04030201 and the result 0x0807060504030201.
  const std::uint64_t low = subjectLoadU32(address);
  return subjectLoadU32(address + 4) << 32 | low;
}
void subjectStore8(std::uint64_t address, std::uint64_t value) {
  routineStoreSwapped8(subjectAddress(address), std::uint8_t(value));
}
void subjectStore16(std::uint64_t address, std::uint64_t value) {
  routineStoreSwapped16(subjectAddress(address), std::uint16_t(value));
}
void subjectStore32(std::uint64_t address, std::uint64_t value) {
  routineStoreSwapped32(subjectAddress(address), std::uint32_t(value));
}
// One 64-bit access.
void subjectStore64(std::uint64_t address, std::uint64_t value) { routineStoreSwapped64(subjectAddress(address), value); }

}  // namespace

std::uint64_t substituteReadMemory16(ThreadContext*, std::uint64_t address) {
  return subjectLoadU16(address);
}
std::uint64_t substituteReadMemory32(ThreadContext*, std::uint64_t address) {
  return subjectLoadU32(address);
}
std::uint64_t substituteReadMemory64(ThreadContext*, std::uint64_t address) {
  return subjectLoad64(address);
}
void substituteReadMemory64To(std::uint64_t* out, ThreadContext* context, std::uint64_t address) {
  *out = substituteReadMemory64(context, address);
}
void substituteReadMemory128(std::uint64_t* out, ThreadContext* context, std::uint64_t address) {
  // The upper half is read first, so when both halves are inaccessible the fault is reported for
  // address + 8.
  out[0] = substituteReadMemory64(context, address + 8);
  out[1] = substituteReadMemory64(context, address);
}
std::uint64_t substituteWriteMemory8(ThreadContext*, std::uint64_t value, std::uint64_t address) {
  subjectStore8(address, value);
  return address;
}
void substituteWriteMemory16(std::uint64_t value, std::uint64_t address) {
  subjectStore16(address, value);
}
void substituteWriteMemory32(std::uint64_t value, std::uint64_t address) {
  subjectStore32(address, value);
}
void substituteWriteMemory64(ThreadContext*, std::uint64_t value, std::uint64_t address) {
  subjectStore64(address, value);
}
void substituteWriteMemory64From(ThreadContext* context, const std::uint64_t* value, std::uint64_t address) {
  substituteWriteMemory64(context, *value, address);
}
void substituteWriteMemory128(ThreadContext* context, const std::uint64_t* value, std::uint64_t address) {
  // The lower half goes first here, unlike in the 128-bit read; if the store at address + 8
  // faults, the first eight bytes are already changed.
  substituteWriteMemory64(context, value[1], address);
  substituteWriteMemory64(context, value[0], address + 8);
}

void substituteReadFloatx80(ThreadContext* context, floatx80* out, std::uint64_t address) {
  out->low = substituteReadMemory64(context, address);
  out->high = std::uint16_t(substituteReadMemory16(context, address + 8));
}
void substituteWriteFloatx80(ThreadContext* context, const floatx80* value, std::uint64_t address) {
  substituteWriteMemory64(context, value->low, address);
  substituteWriteMemory16(value->high, address + 8);
}

void substituteReadBytes10(ThreadContext*, std::uint8_t* out, std::uint64_t address) {
  // Single-byte accesses make a fault exact to the byte: when the ten bytes cross into an
  // inaccessible page, the ones before it have been read.
  for (std::uint32_t i = 0; i < 10; ++i) out[i] = std::uint8_t(subjectLoadU8(address + i));
}
void substituteWriteBytes10(ThreadContext*, const std::uint8_t* bytes, std::uint64_t address) {
  for (std::uint32_t i = 0; i < 10; ++i) subjectStore8(address + i, bytes[i]);
}
