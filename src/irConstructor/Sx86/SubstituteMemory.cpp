#include "irConstructor/Sx86/SubstituteMemory.h"

#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"

namespace {

std::uint64_t subjectAddress(std::uint64_t address) { return std::uint32_t(address); }

}  // namespace

std::uint64_t substituteReadMemory16(ThreadContext*, std::uint64_t address) {
  return subjectLoadU16(subjectAddress(address));
}
std::uint64_t substituteReadMemory32(ThreadContext*, std::uint64_t address) {
  return subjectLoadU32(subjectAddress(address));
}
std::uint64_t substituteReadMemory64(ThreadContext*, std::uint64_t address) {
  return subjectLoad64(subjectAddress(address));
}
void substituteReadMemory64To(std::uint64_t* out, ThreadContext* context, std::uint64_t address) {
  *out = substituteReadMemory64(context, address);
}
void substituteReadMemory128(std::uint64_t* out, ThreadContext* context, std::uint64_t address) {
  out[0] = substituteReadMemory64(context, address + 8);
  out[1] = substituteReadMemory64(context, address);
}
std::uint64_t substituteWriteMemory8(ThreadContext*, std::uint64_t value, std::uint64_t address) {
  subjectStore8(subjectAddress(address), value);
  return address;
}
void substituteWriteMemory16(std::uint64_t value, std::uint64_t address) {
  subjectStore16(subjectAddress(address), value);
}
void substituteWriteMemory32(std::uint64_t value, std::uint64_t address) {
  subjectStore32(subjectAddress(address), value);
}
void substituteWriteMemory64(ThreadContext*, std::uint64_t value, std::uint64_t address) {
  subjectStore64(subjectAddress(address), value);
}
void substituteWriteMemory64From(ThreadContext* context, const std::uint64_t* value, std::uint64_t address) {
  substituteWriteMemory64(context, *value, address);
}
void substituteWriteMemory128(ThreadContext* context, const std::uint64_t* value, std::uint64_t address) {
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
  for (std::uint32_t i = 0; i < 10; ++i) out[i] = std::uint8_t(subjectLoadU8(subjectAddress(address + i)));
}
void substituteWriteBytes10(ThreadContext*, const std::uint8_t* bytes, std::uint64_t address) {
  for (std::uint32_t i = 0; i < 10; ++i) subjectStore8(subjectAddress(address + i), bytes[i]);
}
