#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "fuse/Slinux/SpecialFileDispatch.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"

class ThreadContext;
class TextFileBuffer;

// A type's merge routine: reads both buffers and leaves the merged text in hostFile; the
// world's buffer is only read.
using MergeFunction = void (*)(TextFileBuffer* x86File, TextFileBuffer* hostFile);

// Files of the x86 world that show the subject a content other than the file on disk. The
// subject holds an ordinary host descriptor on the world's file; the content it sees is
// built once at open and kept as the entry's contentCache, and reads, seeks, fstat, mmap,
// writes and truncation are served from and to that copy. Every copy out of or into the
// content is made under tableLock; host I/O is made without it.
//
// A descriptor whose content could not be built acts as a plain descriptor on the world's
// file (logged). Writes go to the world's file: the whole content first, the file cut to
// its length, then the subject's bytes; the host's copy is never written.
class AbstractMergeFileDescriptor : public SpecialFileOperations<AbstractMergeFileDescriptor> {
 public:
  // The merged content of a target path (array new), its length in *sizeOrErrno; null with
  // the errno there when the world's file cannot be read. fd is a descriptor open for
  // reading on the world's file (read from its start, its offset kept), or -1. A host
  // copy that cannot be read leaves the world's content unmerged.
  static char* getMergedData(ThreadContext* context, MergeFunction merge, int fd, const char* targetPath,
                             std::size_t* sizeOrErrno);
  // The length of the merged content of a path; 0 with the flag set on failure.
  static std::size_t getMergedDataSize(ThreadContext* context, SyscallError error, MergeFunction merge,
                                       const char* targetPath);

  // The common procedures each merged type instantiates with its code and merge routine.
  static SyscallReturn openMerged(ThreadContext* context, SyscallError error, const char* path, int flags,
                                  unsigned int mode, std::int32_t type, MergeFunction merge);
  // stat or lstat of the world's file with the merged length as st_size.
  static SyscallReturn statMerged(ThreadContext* context, SyscallError error, const char* path,
                                  struct stat* buffer, bool follow, MergeFunction merge);
  // The start-up hook: the content of an inherited descriptor built anew from its path.
  static void adoptInherited(ThreadContext* context, unsigned int fd, MergeFunction merge);
  // A cache record (malloc'd data) holding content, which is deleted; null for null.
  static CachedData* cacheOfContent(char* content, std::size_t size);
  // A new entry of the given type for fd holding the content (taken over; null for none).
  static void installContentEntry(ThreadContext* context, int fd, std::int32_t type, const char* path,
                                  CachedData* content);

  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                               loff_t offset);
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doPwrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                std::size_t count, loff_t offset);
  static SyscallReturn doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
  static SyscallReturn doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                                int whence);
  static SyscallReturn doFstat(ThreadContext* context, SyscallError error, int fd, struct stat* buffer);
  static SyscallReturn doFtruncate(ThreadContext* context, SyscallError error, int fd, off_t length);
  static SyscallReturn doOldMmap(ThreadContext* context, SyscallError error, std::uint32_t address,
                                 std::uint32_t length, int protection, int flags, int fd, std::uint32_t offset);
  static SyscallReturn doMmap2(ThreadContext* context, SyscallError error, std::uint32_t address,
                               std::uint32_t length, int protection, int flags, int fd, std::uint32_t pageOffset);
  // With a merged descriptor as inFd: its content from *offset (moved on) or from the
  // position (moved on instead), written to outFd. As outFd: inFd's bytes written as
  // doWrite writes them.
  static SyscallReturn doSendfile64(ThreadContext* context, SyscallError error, int outFd, int inFd, loff_t* offset,
                                    std::size_t count);
  static SyscallReturn doSendfile(ThreadContext* context, SyscallError error, int outFd, int inFd, off_t* offset,
                                  std::size_t count);
  // The size of the descriptor's content; 0 with the flag set without one.
  static std::size_t getFileSizeFromFd(ThreadContext* context, SyscallError error, int fd);

  // Maps a copy of the descriptor's content (subject i386 protection and flags, a byte
  // offset): writes to a shared mapping reach only that copy.
  static SyscallReturn doGenericMmap(ThreadContext* context, SyscallError error, std::uint32_t address,
                                     std::uint32_t length, int protection, int flags, int fd, std::uint64_t offset);
  // An unlinked temporary file holding the content, opened again with fd's access mode;
  // -1 with errno on failure (logged).
  static int createTemporaryFileForMapping(int fd, const char* content, std::size_t length);
  // Puts count written bytes at offset into the cache, growing it as needed (a hole before
  // offset is filled with zeros). Under tableLock.
  static bool addDataToCache(CachedData* cache, const char* bytes, std::size_t count, off_t offset);

  // Cuts the cache to size bytes, or grows it with zeros.
  static bool resizeCache(CachedData* cache, std::size_t size);

  // Test hook: called under tableLock between the lookup of a descriptor's content and the
  // copy out of it.
  static void (*afterContentLookup)(CachedData* cache);
};

// A merged account file: the base's procedures with the type's code and its merge
// routine, Self::mergeBuffers.
template <typename Self, std::int32_t Code>
class MergedAccountFile : public AbstractMergeFileDescriptor {
 public:
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode) {
    return openMerged(context, error, path, flags, mode, Code, &Self::mergeBuffers);
  }
  static SyscallReturn doStat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer) {
    return statMerged(context, error, path, buffer, true, &Self::mergeBuffers);
  }
  static SyscallReturn doLstat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer) {
    return statMerged(context, error, path, buffer, false, &Self::mergeBuffers);
  }
  // Run once for each descriptor of the type found at start-up.
  static void handlePreviouslyOpenedFile(ThreadContext* context, unsigned int fd) {
    adoptInherited(context, fd, &Self::mergeBuffers);
  }
};

// The message logged (and the process goes on) where a view meets a case its content does
// not cover.
extern const char* const UNCOVERED_VIEW_CASE;
