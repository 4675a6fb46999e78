/*
 * Fills the subject's descriptor table from the descriptors that are already open, and keeps it in
 * step when one is duplicated. Registration scans for open descriptors, derives a type for each
 * from its file mode and device number, refines that type by path for files below the world root,
 * then records name, file system type and position and runs the hooks for the type. Duplication
 * goes to the host first and enters the result in the table under the table's lock. A separate
 * routine refreshes a stored path from the link the kernel keeps for the descriptor.
 */
#include "fuse/Slinux/InheritedDescriptors.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/DescriptorPlacement.h"
#include "utilities/common/DescriptorScan.h"

namespace {

constexpr long PROC_FILE_SYSTEM = 0x9fa0;

std::int32_t classifySocket(int fd) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  // The address itself is not used; the call serves to learn the family, which it reports for an
  // unbound socket as well.
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    reportInternalError("getsockname(%d,...) failed with errno %d", fd, errno);
  }
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
    reportInternalError("getsockopt(%d,...) failed with errno %d", fd, errno);
  }
  // A socket of a kind the table lacks stays usable as a socket.
  const std::int32_t kind = socketKindOf(address.ss_family, type, 0);
  return kind == FDT_INVALID ? FDT_SOCKET_FIRST : kind;
}

int daemonChannelDescriptor(ThreadContext* context) {
  // With no channel the answer is -1, which equals no open descriptor, so the caller's comparison
  // simply fails.
  if (context == nullptr || context->serverChannel == nullptr) return -1;
  return context->serverChannel->ctrlFD;
}

// The part of a path below world root 0, or null when it does not lie there.
const char* belowWorldRoot(const char* path, const BaseFuse::WorldRootRecord* root) {
  if (std::strncmp(path, root->text, root->length) != 0) return nullptr;
  const char* rest = path + root->length;
  // The match must end at a component boundary: for root "/srv/root", "/srv/root/a" gives "/a",
  // while "/srv/rootfs/a" leaves "fs/a" and is refused. With an empty root the whole path is the
  // rest.
  if (*rest != '\0' && *rest != '/' && root->length != 0) return nullptr;
  return rest;
}

// Equal when runs of '/' count as one.
bool samePathText(const char* a, const char* b) {
  // Runs of slashes are skipped in both texts together, and what is left of them at the end is
  // dropped, so "/usr//lib/" equals "/usr/lib" but "/usr/lib" differs from "/usr/lib64".
  while (*a != '\0' && *b != '\0') {
    if (*a == '/' && *b == '/') {
      while (*a == '/') ++a;
      while (*b == '/') ++b;
      continue;
    }
    if (*a != *b) return false;
    ++a;
    ++b;
  }
  while (*a == '/') ++a;
  while (*b == '/') ++b;
  return *a == *b;
}

}  // namespace

// Looks for a line such as " 63 device-mapper" whose number is the given minor. A list that cannot
// be opened counts as not naming it.
bool miscListNamesDeviceMapper(const char* miscList, unsigned int minor) {
  FILE* list = std::fopen(miscList, "r");
  if (list == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, list) != nullptr) {
    char* cursor = line;
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    char* end = nullptr;
    unsigned long number = std::strtoul(cursor, &end, 0);
    // When strtoul finds no digits it leaves end at cursor; without that test such a line would
    // pass as number 0.
    if (end == cursor || number != minor) continue;
    while (*end == ' ' || *end == '\t') ++end;
    std::size_t nameLength = std::strcspn(end, " \t\n");
    // Comparing the length as well as the 13 characters rejects a longer name that merely begins
    // the same way.
    found = nameLength == 13 && std::strncmp(end, "device-mapper", 13) == 0;
  }
  std::fclose(list);
  return found;
}

// The tests run from top to bottom and their masks overlap, so their order is part of the result.
// 0xe03 also has bit 0x400 set and would come out as a terminal if the first two tests changed
// places. 0x8803 passes the first three tests unmatched and becomes a pseudo terminal through mask
// 0x8800.
std::int32_t classifyCharacterDevice(std::uint32_t rdev, const char* miscList) {
  if ((rdev & 0xe03) == 0xe03) return FDT_SOUND_DSP;
  if ((rdev & 0x400) != 0) return FDT_TERMINAL;
  if ((rdev & 0xff00) == 0x200) return FDT_TERMINAL;
  if ((rdev & 0x8800) == 0x8800) return FDT_PSEUDO_TERMINAL;
  if ((rdev & 0xff00) == 0x300) return FDT_PSEUDO_TERMINAL;
  switch (rdev) {
    case 0xa87: return FDT_RTC;
    case 0x103: return FDT_DEV_NULL;
    case 0x101: return FDT_DEV_MEM;
    case 0x105: return FDT_DEV_ZERO;
    case 0x109: return FDT_DEV_URANDOM;
    case 0xac8: return FDT_TUN;
    case 0x108: return FDT_DEV_RANDOM;
    default: break;
  }
  if ((rdev & 0x900) == 0x900) return FDT_CHARACTER_DEVICE_A;
  if (rdev == 0x107) return FDT_DEV_FULL;
  if (rdev == 0xa90) return FDT_NVRAM;
  if ((rdev & 0x6300) == 0x6300) return FDT_CHARACTER_DEVICE_B;
  if (rdev == 0x104) return FDT_DEV_PORT;
  if ((rdev & 0xff00) == 0xa200) return FDT_RAW_DEVICE;
  // The list is read only when the high byte is 0x0a and no earlier test matched: 0xa3f gets here
  // and looks up minor 63.
  if ((rdev & 0xff00) == 0xa00 && miscListNamesDeviceMapper(miscList, rdev & 0xff)) return FDT_DEVICE_MAPPER;
  return FDT_INVALID;
}

// The first matching bit decides: 0x801 lacks 0x100 and has 0x800, giving FDT_BLOCK_DEVICE_B,
// while 0x901 has both and gives FDT_BLOCK_DEVICE_A.
std::int32_t classifyBlockDevice(std::uint32_t rdev) {
  if ((rdev & 0x100) != 0) return FDT_BLOCK_DEVICE_A;
  if ((rdev & 0x800) != 0) return FDT_BLOCK_DEVICE_B;
  if ((rdev & 0x1600) == 0x1600) return FDT_BLOCK_DEVICE_C;
  return FDT_INVALID;
}

// FDT_INVALID comes back just for the daemon channel and for a descriptor fstat refuses, and
// *fileSystemType is then left unwritten. Anything else that is open gets a usable type, if need
// be FDT_NATIVE.
std::int32_t getTypeFromAnonymousDescriptor(ThreadContext* context, int fd, long* fileSystemType) {
  if (fd == daemonChannelDescriptor(context)) return FDT_INVALID;
  struct stat status;
  if (fstat(fd, &status) != 0) return FDT_INVALID;
  struct statfs fileSystem;
  // A failed fstatfs records 0, so the file is then typed as native and not as proc.
  long recorded = fstatfs(fd, &fileSystem) == 0 ? static_cast<long>(fileSystem.f_type) : 0;
  std::uint32_t rdev = static_cast<std::uint32_t>(status.st_rdev);
  std::int32_t type = FDT_INVALID;
  switch (status.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR: type = recorded == PROC_FILE_SYSTEM ? FDT_PROC : FDT_NATIVE; break;
    case S_IFIFO: type = FDT_PIPE; break;
    case S_IFSOCK: type = classifySocket(fd); break;
    case S_IFCHR: type = classifyCharacterDevice(rdev, "/proc/misc"); break;
    case S_IFBLK: type = classifyBlockDevice(rdev); break;
    default:
      // Linux can show descriptors without a real file behind them, such as an epoll instance,
      // with mode 0600 and no file-type bits, which is why none of the cases above catches them.
      if (status.st_mode == 0600 && status.st_rdev == 0) type = FDT_ANONYMOUS;
      break;
  }
  if (type == FDT_INVALID) {
    reportLogRecord("Unable to determine file descriptor type for fd(%d), statBuf.mode = 0x%x, statBuf.rdev = 0x%x", fd,
                    static_cast<unsigned int>(status.st_mode), rdev);
    type = FDT_NATIVE;
  }
  if (fileSystemType != nullptr) *fileSystemType = recorded;
  return type;
}

std::int32_t getTypeOfInheritedDescriptor(ThreadContext* context, int fd, char* name, std::size_t size,
                                          long* fileSystemType) {
  std::int32_t type = getTypeFromAnonymousDescriptor(context, fd, fileSystemType);
  // The name buffer has not been filled at this point, so a caller must not read it when the type
  // is FDT_INVALID.
  if (type == FDT_INVALID) return type;
  getNameFromAnonymousDescriptor(fd, name, size);
  if (type != FDT_NATIVE && type != FDT_PROC) return type;
  if (belowWorldRoot(name, BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT)) == nullptr) return type;
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    // Rows are tried in table order and the first whose matcher accepts the path wins.
    if (specialFileTypeTable.matchesPath[row](name)) return specialFileTypeTable.code[row];
  }
  return FDT_NATIVE;
}

void runStartUpHook(ThreadContext* context, unsigned int fd, std::int32_t type) {
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    // The loop does not stop at a match: if several rows carry the same code, the hook of each one
    // runs.
    if (specialFileTypeTable.code[row] == type && specialFileTypeTable.handlePreviouslyOpenedFile[row] != nullptr) {
      specialFileTypeTable.handlePreviouslyOpenedFile[row](context, fd);
    }
  }
}

void registerInheritedDescriptors(ThreadContext* context) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  const int hostSize = getdtablesize();
  const int reserved = static_cast<int>(TRANSLATOR_RESERVED_DESCRIPTORS);
  // The top of the host's descriptor range is held back from the subject, and the size is kept
  // from going negative when the host limit is below the reserve.
  table->resize(static_cast<std::uint32_t>(hostSize > reserved ? hostSize - reserved : 0));
  // One bit per descriptor, rounded up to whole words: 1000 slots need 16 words, and descriptor 70
  // is bit 6 of word 1.
  std::size_t words = (table->slotCount + 63) / 64;
  std::uint64_t* open = static_cast<std::uint64_t*>(std::calloc(words == 0 ? 1 : words, sizeof *open));
  if (open == nullptr) reportInternalError("Failed to allocate memory");
  if (scanOpenFileDescriptors(open, static_cast<int>(table->slotCount)) > 0) {
    char name[4096];
    for (std::uint32_t fd = 0; fd < table->slotCount; ++fd) {
      if ((open[fd / 64] >> (fd % 64) & 1) == 0) continue;
      long fileSystemType = 0;
      std::int32_t type = getTypeOfInheritedDescriptor(context, static_cast<int>(fd), name, sizeof name, &fileSystemType);
      if (type != FDT_INVALID) {
        table->installEntry(static_cast<int>(fd), type, name);
        table->slots[fd]->fileSystemType = fileSystemType;
        // Seeking by 0 from the current position reads the offset without moving it. Pipes and
        // sockets cannot seek and return -1, so their entry's position is left as installEntry
        // made it.
        off_t position = lseek(static_cast<int>(fd), 0, SEEK_CUR);
        if (position != -1) table->slots[fd]->position = position;
      }
      runStartUpHook(context, fd, type);
    }
  }
  std::free(open);
}

int doFcntlDup(ThreadContext* context, SyscallError error, int fd, int command, int minimum) {
  int made = fcntl(fd, command, minimum);
  if (made < 0) {
    // errno is saved at once, because the calls that follow may overwrite it.
    int number = errno;
    // Only a shortage of descriptors at or above a positive minimum is worth a second try; with
    // minimum 0 there is no lower number to which the log file could move.
    if (number != EMFILE || minimum < 1) return error.fail(number);
    reportLogRecord("fcntl64(...,F_DUPFD,..) reports too many open file descriptors");
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
    acquireStaticLock(&table->tableLock, context);
    // The subject's table is smaller than the host's limit, so a minimum in the reserved part
    // passes the host's range check and must be answered here with EINVAL, as the kernel answers a
    // minimum beyond the limit.
    bool beyond = static_cast<std::uint32_t>(minimum) >= table->slotCount;
    releaseStaticLock(&table->tableLock, context);
    if (beyond) return error.fail(EINVAL);
    if (logFileHandler.fd >= 0) {
      // Moving the translator's log file below minimum can free a number the subject may use, and
      // the same request is then made once more.
      int moved = moveFileDescriptorBelow(logFileHandler.fd, minimum);
      if (moved >= 0) logFileHandler.fd = moved;
    }
    made = fcntl(fd, command, minimum);
    if (made < 0) return error.fail(errno);
  }
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // The host's duplicate shares its open file, position included, with fd, so the table ties both
  // numbers together as well.
  table->shareEntry(fd, made);
  releaseStaticLock(&table->tableLock, context);
  FdIdentityTable::copy(fd, made);
  return made;
}

void tryUpdateCachedPath(int fd, char** path) {
  char link[24];
  std::snprintf(link, sizeof link, "%s%d", "/proc/self/fd/", fd);
  std::size_t size = 4096;
  char* text = nullptr;
  ssize_t length;
  for (;;) {
    text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return;
    length = readlink(link, text, size);
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may be cut, so 4096 bytes returned leads to a retry with 8192; a shorter one leaves room for
    // the null byte.
    if (length < 0 || static_cast<std::size_t>(length) < size) break;
    std::free(text);
    size = static_cast<std::size_t>(length) + 4096;
  }
  if (length < 0) {
    int number = errno;
    std::free(text);
    if (number != EACCES) reportLogRecord("readlink of %s failed with %d", link, number);
    return;
  }
  text[length] = '\0';
  // The caller's pointer takes over the malloc'd text, so *path must be null or come from malloc,
  // and its owner releases it with free.
  if (*path == nullptr) {
    *path = text;
    return;
  }
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const char* oldPart = belowWorldRoot(*path, root);
  const char* newPart = belowWorldRoot(text, root);
  // The stored path is replaced only if both paths lie below the world root and really differ; a
  // difference in repeated or trailing slashes keeps the old text and its pointer.
  if (oldPart == nullptr || newPart == nullptr || samePathText(oldPart, newPart)) {
    std::free(text);
    return;
  }
  std::free(*path);
  *path = text;
}

void specialFileStartupHook() {}
