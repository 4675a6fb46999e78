/*
 * Defines the function pointers through which the front end calls upward, each with a default so
 * that none is ever null at start-up. All but one default report an internal error; the node class
 * query has a working answer from the generator table. The wiring replaces a pointer by plain
 * assignment, without a lock, and a caller that copied the old value keeps using it.
 */
#include "irConstructor/Sx86/FrontEndLinks.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common/NodeGenerateLinks.h"

namespace {

// If the report returns, the caller gets a null record address.
void* unwiredBackup(ThreadContext*, const SubjectCodeBufferList*, std::uint32_t) {
  reportInternalError("Function not implemented.");
  return nullptr;
}

void unwiredSystemCall(ThreadContext*) { reportInternalError("Function not implemented."); }

// The 0 is the result for a failed lookup, and the access rights behind the pointer are left
// unwritten, so a caller may read them only after a 1.
std::uint32_t unwiredAccessRights(ThreadContext*, std::uint32_t, std::uint32_t, std::uint32_t*) {
  reportInternalError("Function not implemented.");
  return 0;
}

void unwiredVerify(ThreadContext*, std::uint32_t, std::uint32_t, bool) {
  reportInternalError("Function not implemented.");
}

// As with the access rights, 0 means that no limit was stored.
std::uint32_t unwiredLimit(ThreadContext*, std::uint32_t, std::uint32_t*) {
  reportInternalError("Function not implemented.");
  return 0;
}

void unwiredRaise(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t) {
  reportInternalError("Function not implemented.");
}

void unwiredTrap(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t,
                 bool) {
  reportInternalError("Function not implemented.");
}

void unwiredKernelFault(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  reportInternalError("Function not implemented.");
}

// The address comes before the tag here, the reverse of the other raising routines. Both are
// integers, so swapped arguments would still compile.
void unwiredDivideError(ThreadContext*, std::uint32_t, std::uint64_t) {
  reportInternalError("Function not implemented.");
}

std::uint32_t unwiredCodeAddress(ThreadContext*, std::uint64_t, std::uint32_t) {
  reportInternalError("Function not implemented.");
  return 0;
}

void unwiredAtomicSection(ThreadContext*, std::uint64_t, std::uint32_t, bool) {
  reportInternalError("Function not implemented.");
}

// The table is searched on each call, so a generator registered after start-up is found too.
bool generatorRegistered(const std::type_info& nodeClass) { return NodeGenerateLinks::find(nodeClass) != nullptr; }

}  // namespace

namespace FrontEndLinks {
// The initialisers are constant addresses, set before any dynamic initialiser runs. Wiring done
// from another file's static constructor is therefore not overwritten later.
void* (*buildSubjectCodeBackup)(ThreadContext*, const SubjectCodeBufferList*, std::uint32_t) = &unwiredBackup;
void (*systemCall)(ThreadContext*) = &unwiredSystemCall;
std::uint32_t (*segmentAccessRights)(ThreadContext*, std::uint32_t, std::uint32_t,
                                     std::uint32_t*) = &unwiredAccessRights;
void (*verifySegmentAccess)(ThreadContext*, std::uint32_t, std::uint32_t, bool) = &unwiredVerify;
std::uint32_t (*segmentLimit)(ThreadContext*, std::uint32_t, std::uint32_t*) = &unwiredLimit;
void (*raiseSubjectFault)(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::int32_t) = &unwiredRaise;
void (*raiseDivideError)(ThreadContext*, std::uint32_t, std::uint64_t) = &unwiredDivideError;
void (*raiseKernelFault)(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) =
    &unwiredKernelFault;
void (*raiseSubjectTrap)(ThreadContext*, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::int32_t, bool) = &unwiredTrap;
std::uint32_t (*codeAddress)(ThreadContext*, std::uint64_t, std::uint32_t) = &unwiredCodeAddress;
void (*atomicSection)(ThreadContext*, std::uint64_t, std::uint32_t, bool) = &unwiredAtomicSection;
bool (*nodeClassGenerated)(const std::type_info&) = &generatorRegistered;
}  // namespace FrontEndLinks
