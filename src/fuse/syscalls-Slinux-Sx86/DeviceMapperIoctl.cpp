// The device-mapper family of ioctl: every request of the control device, its header
// converted each way and the payloads of the listing commands walked record by record.
#include <linux/dm-ioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The commands whose payloads are converted.
constexpr std::uint32_t LIST_DEVICES = 2;
constexpr std::uint32_t TABLE_STATUS = 12;
constexpr std::uint32_t LIST_VERSIONS = 13;

// The host's answer in its buffer of dataSize bytes, written to the subject's record at
// address: names and strings up to and including their NUL, never past the buffer.
class Payload {
 public:
  Payload(const std::uint8_t* host, std::uint32_t dataSize, std::uint32_t address)
      : host(host), dataSize(dataSize), address(address) {}

  // A record's fixed part at offset, when it lies inside the buffer.
  bool put(const I386Record& record, std::uint32_t offset) const {
    if (offset > dataSize || dataSize - offset < record.bytes) return false;
    putI386Records(record, address + offset, host + offset);
    return true;
  }
  // The string at offset up to and including its NUL, at most room bytes.
  void putString(std::uint32_t offset, std::uint32_t room) const {
    if (offset >= dataSize) return;
    const std::uint32_t limit = std::min(room, dataSize - offset);
    const void* end = std::memchr(host + offset, 0, limit);
    const std::uint32_t bytes =
        end == nullptr ? limit : static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - (host + offset)) + 1;
    copyToSubject(address + offset, host + offset, bytes);
  }
  std::uint32_t word(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, host + offset, sizeof value);
    return value;
  }
  std::uint32_t size() const { return dataSize; }

 private:
  const std::uint8_t* host;
  std::uint32_t dataSize;
  std::uint32_t address;
};

constexpr std::uint32_t UNBOUNDED = 0xFFFFFFFF;

// A list whose records chain by a next counting from each record, 0 ending the list (the
// devices, the target types' versions): each record's fixed part, then its name.
void putChain(const Payload& payload, std::uint32_t start, const I386Record& record, std::uint32_t nextAt,
              std::uint32_t nameAt) {
  for (std::uint32_t offset = start;;) {
    if (!payload.put(record, offset)) return;
    payload.putString(offset + nameAt, UNBOUNDED);
    const std::uint32_t next = payload.word(offset + nextAt);
    if (next == 0 || next >= payload.size() - offset) return;
    offset += next;
  }
}

// The targets' status: target_count records, each next counting from the first record
// (the kernel's rule for the status it returns), each further on than the one before.
void putTargetStatus(const Payload& payload, std::uint32_t start, std::uint32_t count) {
  std::uint32_t offset = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!payload.put(i386record::DM_TARGET_SPEC, offset)) return;
    payload.putString(offset + sizeof(struct dm_target_spec), UNBOUNDED);
    const std::uint32_t next = payload.word(offset + offsetof(struct dm_target_spec, next));
    if (next >= payload.size() - start || start + next <= offset) return;
    offset = start + next;
  }
}

}  // namespace

SyscallReturn doDevMapperIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                               std::uint32_t request, std::uint32_t argument) {
  const std::uint32_t headerBytes = i386record::DM_HEADER.bytes;
  if (!isSubjectExtentAccessible(context, argument, headerBytes, true, true)) return error.fail(EFAULT);
  const std::uint32_t dataSize = getSubjectWord(argument + offsetof(struct dm_ioctl, data_size));
  // The kernel's answer to a buffer smaller than the header; a buffer running off the
  // subject's memory faults before any host buffer is made.
  if (dataSize < headerBytes) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, argument, dataSize, true, true)) return error.fail(EFAULT);
  std::vector<std::uint64_t> buffer((dataSize + 7) / 8, 0);
  auto* host = reinterpret_cast<std::uint8_t*>(buffer.data());
  getI386Records(i386record::DM_HEADER, argument, host);
  const SyscallReturn result = hostIoctl(error, static_cast<int>(descriptor), request, hostArgument(host));
  if (error.isSet()) return result;
  putI386Records(i386record::DM_HEADER, argument, host);
  const auto* header = reinterpret_cast<const struct dm_ioctl*>(host);
  const Payload payload(host, dataSize, argument);
  switch (request & 0xFF) {
    case LIST_DEVICES:
      putChain(payload, header->data_start, i386record::DM_NAME_LIST, offsetof(struct dm_name_list, next),
               offsetof(struct dm_name_list, name));
      break;
    case TABLE_STATUS:
      putTargetStatus(payload, header->data_start, header->target_count);
      break;
    case LIST_VERSIONS:
      putChain(payload, header->data_start, i386record::DM_TARGET_VERSIONS,
               offsetof(struct dm_target_versions, next), offsetof(struct dm_target_versions, name));
      break;
    default:
      // The other commands' payloads pass unconverted: the header alone.
      break;
  }
  return result;
}
