#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The kind (FileDescriptorType) of a host descriptor the translator did not make itself,
// from fstat, fstatfs and the socket's family and type: -1 for the translator's daemon
// channel and for a number fstat refuses. fileSystemType, when given, receives the
// descriptor's statfs f_type (0 when fstatfs fails) unless the result is that -1.
// A descriptor no rule classifies is logged and taken as native (0).
std::int32_t getTypeFromAnonymousDescriptor(ThreadContext* context, int fd, long* fileSystemType);

// The kind of a character or block device by its rdev (old encoding), the misc devices
// looked up in miscList (normally "/proc/misc"); -1 when no rule applies.
std::int32_t classifyCharacterDevice(std::uint32_t rdev, const char* miscList);
std::int32_t classifyBlockDevice(std::uint32_t rdev);
// Whether the misc device list names minor as "device-mapper".
bool miscListNamesDeviceMapper(const char* miscList, unsigned int minor);

// Classification plus recognition by name: the name (as getNameFromAnonymousDescriptor
// gives it) goes to the buffer unless the result is -1; a native or /proc descriptor whose
// name lies below world root 0 takes the code of the first special row accepting the name,
// else 0.
std::int32_t getTypeOfInheritedDescriptor(ThreadContext* context, int fd, char* name, std::size_t size,
                                          long* fileSystemType);

// Start-up registration on the first thread, before other threads use the table (no lock
// taken): slotCount becomes the host descriptor-table size minus one, every open
// descriptor below it gets an entry (name, file-system type, host position), and every
// row's start-up hook runs for the code of each open descriptor.
void registerInheritedDescriptors(ThreadContext* context);
// The start-up hook of the row carrying the code (none for a row without one): run for
// each inherited descriptor, and for one that arrives in a control message.
void runStartUpHook(ThreadContext* context, unsigned int fd, std::int32_t type);

// F_DUPFD and F_DUPFD_CLOEXEC (command) for the subject: the host call; on EMFILE with a minimum of 1 or more, the log
// descriptor moves below the minimum and the call is retried once (EINVAL when the minimum
// is beyond the table). The new descriptor shares the old one's entry and identity.
int doFcntlDup(ThreadContext* context, SyscallError error, int fd, int command, int minimum);

// Refreshes a recorded path from "/proc/self/fd/<fd>"; the caller holds tableLock. Paths
// equal but for runs of '/' and paths outside world root 0 keep the old text; a failed
// readlink keeps it too (logged unless EACCES).
void tryUpdateCachedPath(int fd, char** path);

// The special-file layer's start-up hook, run once before jailing starts.
void specialFileStartupHook();
