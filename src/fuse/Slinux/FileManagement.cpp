/*
 * Finds the special-file operation for a path or descriptor, dispatches splice calls and records
 * new descriptors. A descriptor's type code is read from the context's table under tableLock and
 * matched to a row of specialFileTypeTable, which yields the method unless an override stands in
 * for that row. The lock is released before a method is looked up or run, so a code is a snapshot
 * that another thread may outdate.
 */
#include "fuse/Slinux/FileManagement.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/DescriptorScan.h"

namespace {

// Rows whose method table a test has replaced; null for the described table.
const SpecialFileOperation* methodOverrides[SPECIAL_FILE_TYPE_COUNT];

// A replaced row answers from its override alone: an empty slot there gives null and does not fall
// back to the described method.
SpecialFileOperation methodOfRow(int row, FileSyscallType operation) {
  if (methodOverrides[row] != nullptr) return methodOverrides[row][operation];
  return specialFileTypeTable.getMethod[row](operation);
}

// The first row carrying code, or -1.
int rowOfCode(std::int32_t code) {
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    if (specialFileTypeTable.code[row] == code) return row;
  }
  return -1;
}

std::int32_t lockedLookupType(ThreadContext* context, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  std::int32_t code = table->lookupType(fd);
  releaseStaticLock(&table->tableLock, context);
  return code;
}

// The splice slot of the row of a special code; null for code 0, no row or an empty slot.
SpecialFileOperation spliceMethodOf(std::int32_t code) {
  if (code == FDT_NATIVE) return nullptr;
  int row = rowOfCode(code);
  return row < 0 ? nullptr : methodOfRow(row, FST_SPLICE);
}

// The descriptor's access mode through a special type's fcntl64 or the host's F_GETFL;
// -1 when the query failed.
int accessModeOf(ThreadContext* context, int fd) {
  // A flag of its own keeps a failed query from marking the caller's system call as failed.
  int flag = 0;
  SyscallReturn flags = 0;
  if (!dispatchSpecialFileFcntl64(context, SyscallError{&flag, nullptr}, &flags, fd, F_GETFL, 0)) {
    flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
  } else if (flag != 0) {
    return -1;
  }
  return flags & O_ACCMODE;
}

}  // namespace

SubjectFileDescriptorTable* getSubjectFileDescriptorTable(ThreadContext* context) { return context->descriptorTable; }

SpecialFileOperation specialFileMethodOf(const SpecialFileOperation* methods, FileSyscallType operation, bool strict) {
  SpecialFileOperation method = methods[operation];
  if (method == nullptr && strict) reportLogRecord("Unimplemented command %d.", static_cast<int>(operation));
  return method;
}

SpecialFileOperation getMethodForPath(FileSyscallType operation, const char* path) {
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    if (specialFileTypeTable.matchesPath[row](path)) return methodOfRow(row, operation);
  }
  return nullptr;
}

SpecialFileOperation getMethodForDescriptor(ThreadContext* context, FileSyscallType operation, int fd) {
  std::int32_t code = lockedLookupType(context, fd);
  if (code == FDT_NATIVE) return nullptr;
  int row = rowOfCode(code);
  return row < 0 ? nullptr : methodOfRow(row, operation);
}

bool answerNewDescriptorBeyondTable(ThreadContext* context, SyscallError error, SyscallReturn* result, int newfd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // slotCount is widened to a signed type, so a negative newfd is not beyond and is left to the
  // caller. With 1024 slots, 1023 returns false and 1024 is answered here.
  bool beyond = newfd >= static_cast<std::int64_t>(table->slotCount);
  bool full = beyond && table->countUsedSlots() == table->slotCount;
  releaseStaticLock(&table->tableLock, context);
  if (!beyond) return false;
  *result = error.fail(full ? EMFILE : EBADF);
  return true;
}

bool dispatchSpecialFileSplice(ThreadContext* context, SyscallReturn* result, SyscallError error, int fdIn,
                               loff_t* offsetIn, int fdOut, loff_t* offsetOut, std::size_t length,
                               unsigned int flags) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // Both codes are read in one hold of the lock, so they describe the same moment of the table.
  std::int32_t codeIn = table->lookupType(fdIn);
  std::int32_t codeOut = table->lookupType(fdOut);
  releaseStaticLock(&table->tableLock, context);
  if (codeIn == FDT_INVALID || codeOut == FDT_INVALID) {
    *result = error.fail(EBADF);
    return true;
  }
  // A failed query gives -1, which equals neither mode and so does not end the call here; O_RDWR
  // passes at both ends.
  if (accessModeOf(context, fdIn) == O_WRONLY || accessModeOf(context, fdOut) == O_RDONLY) {
    *result = error.fail(EBADF);
    return true;
  }
  if (codeIn != FDT_PIPE && codeOut != FDT_PIPE) {
    *result = error.fail(EINVAL);
    return true;
  }
  // The input type's method goes first and answers alone; the output type's method is reached only
  // when the input type has none.
  if (SpecialFileOperation method = spliceMethodOf(codeIn)) {
    *result = reinterpret_cast<FstSpliceOperation>(method)(context, error, fdIn, offsetIn, fdOut, offsetOut, length,
                                                            flags);
    return true;
  }
  bool seekOnPipe = false;
  if (offsetIn != nullptr && codeIn == FDT_PIPE) {
    *result = error.fail(ESPIPE);
    seekOnPipe = true;
  } else if (codeIn == FDT_PIPE && codeOut == FDT_PIPE) {
    *result = error.fail(EINVAL);
    return true;
  }
  if (SpecialFileOperation method = spliceMethodOf(codeOut)) {
    *result = reinterpret_cast<FstSpliceOperation>(method)(context, error, fdIn, offsetIn, fdOut, offsetOut, length,
                                                            flags);
    return true;
  }
  if (offsetOut != nullptr && codeOut == FDT_PIPE) {
    *result = error.fail(ESPIPE);
    return true;
  }
  return seekOnPipe;
}

bool registerSubjectDescriptor(ThreadContext* context, int fd, std::int32_t type, const char* name,
                               std::int64_t fileSystemType) {
  char hostName[PATH_MAX];
  if (name == nullptr) {
    // hostName is declared outside this block because name still points to it when the entry is
    // installed.
    getNameFromAnonymousDescriptor(fd, hostName, sizeof hostName);
    name = hostName;
  }
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  bool inRange = fd >= 0 && static_cast<std::uint32_t>(fd) < table->slotCount;
  if (inRange) {
    table->installEntry(fd, type, name);
    // Set in the same hold of the lock, so no thread that takes it sees the new entry without its
    // file-system type.
    table->entryOf(fd)->fileSystemType = fileSystemType;
  }
  releaseStaticLock(&table->tableLock, context);
  if (!inRange) {
    // On failure fd is already closed, so the caller must neither use it nor close it again.
    close(fd);
    return false;
  }
  FdIdentityTable::reset(fd, 0);
  return true;
}

// row is not checked and must be a valid row index. The methods array is not copied and must
// outlive this object; null brings back the described table.
ScopedSpecialFileMethods::ScopedSpecialFileMethods(int row, const SpecialFileOperation* methods)
    : row(row), saved(methodOverrides[row]) {
  methodOverrides[row] = methods;
}

// Putting back the saved pointer lets hooks nest on one row, provided they are destroyed in the
// reverse order of their making.
ScopedSpecialFileMethods::~ScopedSpecialFileMethods() { methodOverrides[row] = saved; }
