#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ArgvManager;
class FileExaminer;
class ThreadContext;

// The subject's execve. A translator process runs one subject process, so a new program
// is run either by the translator executed again (an i386 program, or a "#!" script whose
// interpreter is one), told the program, the subject's argument 0, the exec-data channel
// (-F) and the daemon socket (-f); or by the host kernel (a program the translator cannot
// read, a set-id program for another user or group, the subject's own /proc/<pid>/fd/<n>,
// or a root's execute-only 64-bit PowerPC program), with the same options and argument 0
// in front of the arguments, for a binfmt_misc translator or the launcher. Any other
// readable program that is not x86 is refused with ENOEXEC. The subject's environment
// travels inside the translator's own, each variable under the prefix "VEXA_SUBJECT_".

// The kernel headers' compile-time value is not the host's limit.
#undef ARG_MAX
// The host's limit on the bytes of arguments and environment: sysconf(_SC_ARG_MAX), taken
// once at start-up.
extern const long ARG_MAX;
// The i386 kernel's limit on one argument or environment string with its NUL: 32 pages of
// 4 KiB, whatever the host's page size makes of its own limit.
constexpr std::uint32_t SUBJECT_ARGUMENT_STRING_BYTES = 32 * 4096;

// The call with its path, argument array and environment array at subject addresses: on
// success nothing returns; on failure the errno with the error flag set, the thread's
// daemon link, signal actions and CPU affinity as before.
SyscallReturn performExecve(ThreadContext* context, SyscallError error, std::uint32_t path, std::uint32_t argv,
                            std::uint32_t envp);

// The subject's arguments appended to list as owned copies (a null array: none). 0, or
// the errno with the flag set: EFAULT for a pointer or string that cannot be read, E2BIG
// for a string beyond SUBJECT_ARGUMENT_STRING_BYTES or once they alone reach ARG_MAX.
SyscallReturn copySubjectArguments(ThreadContext* context, SyscallError error, std::uint32_t argv, ArgvManager* list);

// The environment array of the new process into list's stringArray: the translator's own
// variables, then each subject variable under "VEXA_SUBJECT_". rawSize receives the bytes
// of the subject's strings, prefixedSize those of the whole array. 0, or the errno with
// the flag set: EFAULT for a pointer or string that cannot be read, E2BIG for a string
// beyond SUBJECT_ARGUMENT_STRING_BYTES.
SyscallReturn buildExecEnvironment(ThreadContext* context, SyscallError error, std::uint32_t envp,
                                   std::uint32_t* rawSize, std::uint32_t* prefixedSize);

// The descriptor n when the jailed path names this subject's own /proc/<pid>/fd/<n>
// ("self" or one of its ids; n up to 0x7FFFFFFF and nothing after it), else -1.
int getOwnProcFdDescriptor(ThreadContext* context, const char* jailedPath);

// Takes argument 0 off the front of list and puts "-argv0", argument 0 ("" when the list
// was empty) and programPath back in front of the rest.
void insertArgv0Option(ArgvManager* list, const char* programPath, bool owned);

// Puts "-F<x>" (the exec-data channel) and, when the thread's channel has a socket,
// "-f<x>" in front of list, and readies the daemon link for the exec: the socket stays
// open across it and the listener rests (a vfork child's listener ends).
void addTranslatorDescriptorOptions(ThreadContext* context, ArgvManager* list);

// The path the kernel is given for a program that is not a script (a malloc'd copy): the
// examination's replacement when it replaced the path; else the subject's own path when
// it names the same file as the jailed one; else the jailed path.
char* choosePathForKernelExec(FileExaminer* examiner, const char* subjectPath, const char* jailedPath);

// Whether a script's interpreter chain ends in a path the process emulation answers itself.
bool interpreterChainIsSpecialPath(FileExaminer* examiner);

// After a failed host execve: the exec-data channel closed, the daemon socket close-on-exec
// again and the listener running again (a vfork child's restarted and awaited).
void restoreAfterFailedExecve(ThreadContext* context);
