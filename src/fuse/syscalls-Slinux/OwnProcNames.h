#pragma once

#include <sys/types.h>

#include <cstddef>

#include "fuse/Slinux/ProcPaths.h"
#include "fuse/vocabulary/SyscallError.h"

// What the own-process /proc provider decides from: the class of a /proc name (its id,
// the text behind the matched name and whether that text holds nothing but slashes), the
// user a request is made for, and the host paths every operation shares (the program
// file, the world root, jailed paths and escape symlinks replaced).
namespace ownproc {

// The classes the provider's tables tell apart.
enum NameClass {
  HIDDEN,        // a name the subject never sees
  NOT_EMULATED,  // the host's entry as it is
  PROC_ITSELF,   // "/proc"
  DIRECTORY,     // net, a process directory, attr, net, task, a thread, sys/fs
  PLAIN_FILE,    // every other emulated entry, exe where an operation does not treat it apart
  CWD,
  EXE,
  FD,
  FDINFO,
  ROOT,
};

struct Name {
  ProcPathId id;
  NameClass kind;
  const char* rest;  // behind the matched name ("" for /proc itself and the names without one)
  bool alone;        // rest holds nothing but slashes
};

Name classify(const char* path);

bool onlySlashes(const char* text);

// Whether user may follow this process's links: root, the user the translator started as,
// or the user it runs as now (the process's own calls about itself, which the kernel never
// refuses).
bool permitted(uid_t user);

// The program file: its host path when it lies in world root 0, else below the root.
void programFile(char* out, std::size_t size);

// World root 0 as a host path ("/" for the host's root).
const char* worldRoot();
// World root 0 to put in front of a path below it ("" for the host's root).
const char* worldRootPrefix();

// text copied into out when it fits (0), else ENAMETOOLONG.
int copyPath(const char* text, char* out, std::size_t size);

// The subject path jailed into out with the flags (1 follows links but in the last
// component, 2 in every one): 0 or the jail's errno.
int jail(const char* subject, char* out, std::size_t size, int flags);

// The path of a descriptor's recorded file followed by the rest (from its slash), jailed
// with the flags into out: 0 or the errno. A recorded name that is no path (a pipe, a
// socket) has nothing below it.
int jailBelowDescriptor(const char* recorded, const char* rest, int flags, char* out, std::size_t size);

// out replaced by its escape symlink's target when it is one.
void replaceEscapeSymlink(char* out, std::size_t size);

// The recorded path (below the world root) of the descriptor named at *cursor ("/N..."),
// *cursor moved behind the number; null with *number set to the errno.
const char* lookUpDescriptor(pid_t pid, const char** cursor, int* number);

// The operation met a name it has no answer for: a log record, and the call fails with
// number.
SyscallReturn unanswered(SyscallError error, const char* operation, const char* path, int number);

}  // namespace ownproc
