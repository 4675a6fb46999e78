#pragma once

#include <cstdint>

// Ordered accessors for subject memory shared with other threads. Each load is followed by
// an acquire barrier and each store preceded by lwsync. The Swapped forms reverse the byte
// order (subject memory keeps the x86 order); the plain forms keep host order.
//
// Every access instruction takes its address from general register 0 and is a special
// site: a fault handler may rewrite register 0 and return into the access.
extern "C" {
std::uint8_t loadAcquireSwapped8(const volatile void* address);
std::uint16_t loadAcquireSwapped16(const volatile void* address);
std::uint32_t loadAcquireSwapped32(const volatile void* address);
std::uint64_t loadAcquireSwapped64(const volatile void* address);
void storeReleaseSwapped8(volatile void* address, std::uint8_t value);
void storeReleaseSwapped16(volatile void* address, std::uint16_t value);
void storeReleaseSwapped32(volatile void* address, std::uint32_t value);
void storeReleaseSwapped64(volatile void* address, std::uint64_t value);

std::uint8_t loadAcquire8(const volatile void* address);
std::uint16_t loadAcquire16(const volatile void* address);
std::uint32_t loadAcquire32(const volatile void* address);
std::uint64_t loadAcquire64(const volatile void* address);
void storeRelease8(volatile void* address, std::uint8_t value);
void storeRelease16(volatile void* address, std::uint16_t value);
void storeRelease32(volatile void* address, std::uint32_t value);
void storeRelease64(volatile void* address, std::uint64_t value);

// The translator's fetch of a byte of subject code (or its trial read of a subject byte it
// must not fault on), as loadAcquire8, from a site of its own kind: a fault that no handler
// repairs resumes the fetch after its access with the answer -1 (FAILED_CODE_FETCH), so
// that a page the subject cannot read (a file page past its file's end) never ends the
// translator.
std::int64_t fetchSubjectCodeByte(const volatile void* address);

// The run-time routines' accesses of subject memory (the routines translated code calls
// for an instruction it does not inline), as the Swapped forms, from sites of their own
// kind: a fault on one is the subject's, raised at the instruction the routine runs for.
std::uint8_t routineLoadSwapped8(const volatile void* address);
std::uint16_t routineLoadSwapped16(const volatile void* address);
std::uint32_t routineLoadSwapped32(const volatile void* address);
void routineStoreSwapped8(volatile void* address, std::uint8_t value);
void routineStoreSwapped16(volatile void* address, std::uint16_t value);
void routineStoreSwapped32(volatile void* address, std::uint32_t value);
void routineStoreSwapped64(volatile void* address, std::uint64_t value);
}
constexpr std::int64_t FAILED_CODE_FETCH = -1;
// Where a fault handler resumes a failed fetch: this many bytes after its access (the
// access is one instruction), with the answer in this general register.
constexpr std::uint64_t CODE_FETCH_RESUME_OFFSET = 4;
constexpr unsigned CODE_FETCH_RESULT_REGISTER = 3;
