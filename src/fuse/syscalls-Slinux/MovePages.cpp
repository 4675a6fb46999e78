// move_pages: the subject's pages moved between memory nodes at their host addresses.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/MemoryHints.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

// Answers the subject's move_pages by handing the host call the same pages at their host
// addresses. The handler checks the arguments in a fixed order, so the first failing check decides
// the errno, and copies the subject's 32-bit arrays into host vectors. Under the memory manager
// lock it widens each page address with the address space that holds it and makes the host call.
// The status array goes back to the subject only after success. This record keeps the probe's
// answer: probed tells whether supported has been filled in yet.
MovePagesSupport movePagesSupport = {0, 0};

namespace {

// The i386 flags the call accepts.
constexpr std::uint32_t MPOL_MF_MOVE_BIT = 0x2;
constexpr std::uint32_t MPOL_MF_MOVE_ALL_BIT = 0x4;

// The host's answer to move_pages with every argument 0, once per process: only ENOSYS
// means it has none.
bool hostMovesPages() {
  if (movePagesSupport.probed == 0) {
    int failed = 0;
    const long result = SyscallLinks::directHostCall(SYS_move_pages, 0, 0, 0, 0, 0, 0, &failed);
    // When failed is set, result is the errno. Any other refusal of the all-zero call still shows
    // that the host knows it.
    movePagesSupport.supported = failed != 0 && result == ENOSYS ? 0 : 1;
    movePagesSupport.probed = 1;
  }
  return movePagesSupport.supported != 0;
}

// Whether count 32-bit slots from address lie in areas granting the access.
bool slotsAccessible(ThreadContext* context, std::uint32_t address, std::uint32_t count, bool write) {
  // The product is taken in 64 bits: a count of 0x40000000 gives 0x100000000, which would wrap to
  // 0 in 32 bits and pass as an empty extent.
  const std::uint64_t bytes = std::uint64_t{count} * 4;
  if (bytes > 0xFFFFFFFFu) return false;
  return isSubjectExtentAccessible(context, address, static_cast<std::uint32_t>(bytes), !write, write);
}

}  // namespace

SyscallReturn SyscallHandler::move_pages(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t pid = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t count = call.argument(2);
  const std::uint32_t pages = call.argument(3);
  const std::uint32_t nodes = call.argument(4);
  const std::uint32_t status = call.argument(5);
  const std::uint32_t flags = call.argument(6);
  if (!hostMovesPages()) return error.fail(ENOSYS);
  if (count != 0 && !slotsAccessible(context, pages, count, false)) return error.fail(EFAULT);
  if ((flags & ~(MPOL_MF_MOVE_BIT | MPOL_MF_MOVE_ALL_BIT)) != 0) return error.fail(EINVAL);
  if ((flags & MPOL_MF_MOVE_ALL_BIT) != 0 && ::geteuid() != 0) return error.fail(EPERM);
  // Must come before kill, for which a negative pid names a process group instead of one process.
  if (pid < 0) return error.fail(ESRCH);
  if (pid != 0) {
    // Signal 0 sends nothing and only tests that the process exists and may be signalled.
    if (SyscallLinks::kill(pid, 0) != 0) return error.fail(errno == EINVAL ? ESRCH : errno);
    ProcessInformation process(pid, static_cast<std::int32_t>(context->processRelation));
    process.determineProcessKind();
    // Page addresses are translated through this process's address spaces, so only a pid that
    // turns out to be this process can go on.
    if (process.kind != ProcessInformation::KIND_THIS_PROCESS) {
      reportInternalError("Move_pages syscall on a different pid is unimplemented");
      return error.fail(ENOSYS);
    }
  }
  if (count == 0) return nodes != 0 ? error.fail(ENOENT) : 0;
  // Without nodes the call only asks where the pages are, so it needs a status array to answer
  // into.
  if (nodes != 0 ? !slotsAccessible(context, nodes, count, false) : status == 0) return error.fail(EFAULT);
  if (status != 0 && !slotsAccessible(context, status, count, true)) return error.fail(EFAULT);
  std::vector<std::uint32_t> subjectPages(count);
  std::vector<std::uint64_t> hostPages(count);
  std::vector<std::int32_t> hostNodes(nodes != 0 ? count : 0);
  std::vector<std::int32_t> hostStatus(status != 0 ? count : 0);
  // Held from the address space lookups through the host call, so that the translated addresses
  // still stand for the same pages when the host uses them.
  acquireMemoryManagerLock(context);
  getSubjectWords(pages, subjectPages.data(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t page = subjectPages[i];
    // The lookup wants the page's start, but the address passed on keeps its low bits: 0x08049010
    // in address space 2 becomes 0x208049010.
    const AddressSpaceID view = getAddressSpaceIDOfPage(pageAlignDown(page));
    // A page no view holds is not the subject's: the host answers EFAULT for it.
    hostPages[i] = view == NO_ADDRESS_SPACE ? getInaccessibleTargetAddress(context, page)
                                            : page + (std::uint64_t{view} << 32);
  }
  if (nodes != 0) getSubjectWords(nodes, reinterpret_cast<std::uint32_t*>(hostNodes.data()), count);
  int failed = 0;
  const long result = SyscallLinks::directHostCall(
      SYS_move_pages, pid, count, reinterpret_cast<long>(hostPages.data()),
      nodes != 0 ? reinterpret_cast<long>(hostNodes.data()) : 0,
      status != 0 ? reinterpret_cast<long>(hostStatus.data()) : 0, static_cast<long>(flags), &failed);
  releaseStaticLock(&memoryMapLock, context);
  // On failure result is the errno, and the subject's status array stays untouched.
  if (failed != 0) return error.fail(static_cast<int>(result));
  if (status != 0) putSubjectWords(status, reinterpret_cast<const std::uint32_t*>(hostStatus.data()), count);
  return static_cast<SyscallReturn>(result);
}
