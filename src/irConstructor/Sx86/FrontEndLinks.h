#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "irConstructor/Sx86/SubjectCodeLogger.h"

class ThreadContext;

// What the front end asks of the floors above it (the generation controller's backup
// records, the process emulation, the interpreter's segment routines): the translator's
// wiring fills it in; until then each reports an internal error. Tests replace it
// (ScopedLink).
namespace FrontEndLinks {
// The backup record of a self-checking block's subject code runs, with its revision, from
// the block store of the thread's partition: the address of its payload.
extern void* (*buildSubjectCodeBackup)(ThreadContext* context, const SubjectCodeBufferList* runs,
                                       std::uint32_t revision);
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
// The interpreter's raising of a subject fault at `eip` (CS-relative) under the running
// tag `tag`, and of its divide error; each returns only when the signal is not delivered.
extern void (*raiseSubjectFault)(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t signal,
                                 std::uint32_t trap, std::int32_t code);
extern void (*raiseDivideError)(ThreadContext* context, std::uint32_t eip, std::uint64_t tag);
// The same fault as the platform's own (si_code SI_KERNEL, no fault address).
extern void (*raiseKernelFault)(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t signal,
                                std::uint32_t trap);
// The interpreter's raising of a trap of the instruction at `eip` that is delivered at
// `next` (both CS-relative); the record names the linear `next` when `namesNext`, else no
// address. Returns only when the signal is not delivered.
extern void (*raiseSubjectTrap)(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t next,
                                std::uint32_t signal, std::uint32_t trap, std::int32_t code, bool namesNext);
// The linear address of `eip` in the code segment of `tag`, as the interpreter forms it.
extern std::uint32_t (*codeAddress)(ThreadContext* context, std::uint64_t tag, std::uint32_t eip);
// The interpreter's atomic lock, held around the accesses of a locked operation that the
// host cannot make atomic (enter: true, with the instruction's tag and linear address for
// an interrupt served meanwhile) and given back (false).
extern void (*atomicSection)(ThreadContext* context, std::uint64_t tag, std::uint32_t linear, bool enter);
// Whether the back end generates the nodes of a class: an x87 builder whose nodes it cannot
// generate yet leaves its instruction to the interpreter. By default the back end's table
// of generators answers.
extern bool (*nodeClassGenerated)(const std::type_info& nodeClass);
}  // namespace FrontEndLinks
