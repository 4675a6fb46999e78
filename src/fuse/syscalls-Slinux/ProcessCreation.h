#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

class SubjectConventions;
class ThreadContext;

// Subject threads and processes become host threads and processes: a thread a detached host
// POSIX thread with a context of its own; a process a host fork, a host vfork, or (sharing
// the parent's memory without being a thread) a raw host clone on a stack of the
// translator's. Every child enters its own run loop at the parent's EIP with EAX 0.

// The roads a clone takes, by its flags.
enum class CloneRoad { THREAD, FORK, VFORK, MEMORY_SHARING };

// What clone's flag analysis makes of the subject's arguments.
struct CloneRequest {
  CloneRoad road;
  // The flags without the exit signal, CLONE_PTRACE, CLONE_UNTRACED and CLONE_DETACHED; on
  // the memory-sharing road with the exit signal put back.
  std::uint32_t flags;
  std::uint32_t exitSignal;
  // The child's stack pointer: the new stack argument, or the caller's ESP for 0; on the
  // memory-sharing road the argument as given.
  std::uint32_t stack;
  std::uint32_t parentTid;  // the fork road: only with CLONE_PARENT_SETTID
  std::uint32_t tls;
  std::uint32_t childTid;       // the thread and memory-sharing roads
  std::uint32_t childSetTid;    // the fork road: the child-tid address with CLONE_CHILD_SETTID
  std::uint32_t childClearTid;  // the fork road: the child-tid address with CLONE_CHILD_CLEARTID
  bool traced;                  // CLONE_PTRACE without CLONE_UNTRACED from a traced caller
};

// The flag analysis of clone. A thread's flags with an exit signal, and flag sets the
// memory-sharing road cannot serve, are refused by the clone handler (EINVAL), not here.
CloneRequest analyseClone(std::uint32_t flags, std::uint32_t newStack, std::uint32_t callerStack,
                          std::uint32_t parentTid, std::uint32_t tls, std::uint32_t childTid, bool callerTraced);

// The creation routines, with the handlers' result convention: the child's id, or an errno
// with the error flag set.
SyscallReturn doPthreadCreateClone(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                                   std::uint32_t flags, std::uint32_t stack, std::uint32_t parentTid,
                                   std::uint32_t tls, std::uint32_t childTid, bool traced);
SyscallReturn doMiscClone(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                          std::uint32_t flags, std::uint32_t stack, std::uint32_t parentTid, std::uint32_t tls,
                          std::uint32_t childTid, bool traced);
SyscallReturn doFork(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                     std::uint32_t exitSignal, std::uint32_t stack, std::uint32_t parentTid,
                     std::uint32_t childSetTid, std::uint32_t childClearTid, bool traced);
// vfork, and a clone of exactly CLONE_VM|CLONE_VFORK (the C library's posix_spawn, system and
// popen): the child starts with ESP at stack and runs before its parent goes on.
SyscallReturn doVfork(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                      std::uint32_t exitSignal, std::uint32_t stack);

// The host stack of a memory-sharing child, and the POSIX thread stack size of a thread.
constexpr std::uint64_t CHILD_HOST_STACK_BYTES = 0x200000;
