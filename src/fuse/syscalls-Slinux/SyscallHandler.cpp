#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include <cerrno>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

std::uint32_t localDescriptorTable[LOCAL_DESCRIPTOR_COUNT][4] = {};

namespace {

SyscallReturn notImplemented(ThreadContext*, SyscallError error) {
  *error = 1;
  return ENOSYS;
}

}  // namespace

SyscallHandler::Entry SyscallHandler::entries[CALL_COUNT] = {};

void SyscallHandler::dispatchSyscall(ThreadContext* context) {
  const std::uint32_t number = readRegisterWord(context->registers, REG_ORIG_EAX);
  std::uint8_t error = 0;
  Entry entry = number < CALL_COUNT && entries[number] != nullptr ? entries[number] : &notImplemented;
  SyscallReturn result = entry(context, &error);
  theSubjectConventions->setSyscallResult(context, result, &error);
}
