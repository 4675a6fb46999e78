#pragma once

#include <cstddef>
#include <cstdint>

class ThreadContext;

// What the front end asks of the floors above it (the thread's block store, the process
// emulation, the interpreter's segment routines): the translator's wiring fills it in;
// until then packed code takes heap storage and the rest reports an internal error. Tests
// replace it (ScopedLink).
namespace FrontEndLinks {
// Storage of `bytes` bytes for a block's packed subject code, from the thread's block store.
extern std::uint8_t* (*codeStorage)(ThreadContext* context, std::size_t bytes);
// The system call of INT 0x80, with EIP past the instruction.
extern void (*systemCall)(ThreadContext* context);
// The interpreter's segment routines on the thread's segment state: the access rights of
// the descriptor `selector` names at a privilege level (1 with *accessRights stored, ZF set
// to match), the VERR and VERW check (ZF) and the limit lookup (1 with *limit stored, ZF
// untouched).
extern std::uint32_t (*segmentAccessRights)(ThreadContext* context, std::uint32_t privilegeLevel,
                                            std::uint32_t selector, std::uint32_t* accessRights);
extern void (*verifySegmentAccess)(ThreadContext* context, std::uint32_t privilegeLevel, std::uint32_t selector,
                                   bool forWrite);
extern std::uint32_t (*segmentLimit)(ThreadContext* context, std::uint32_t selector, std::uint32_t* limit);
}  // namespace FrontEndLinks
