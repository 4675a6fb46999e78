#pragma once

#include <cstddef>
#include <cstdint>

// What a translated execve hands to the translator process that runs the new program and
// that cannot travel in its command line or environment: the stream written into a
// descriptor that stays open across the host execve. The stream is an 8-byte stamp (the
// inode number of the channel as the writer sees it), the header, block A (the chroot path
// with its NUL, only when the chroot root differs from the base root) and block B (the
// argument strings back to back, only when they were moved out of the command line). All
// multi-byte fields are in host byte order.
struct ExecDataHeader {
  std::uint64_t headMarker;
  std::int32_t blockALength;    // 0 when absent
  std::uint8_t checkWorkingDirectory;  // whether the new process checks its working directory
  char processName[16];         // NUL-terminated, at most 15 characters
  std::uint8_t unused[3];
  std::uint64_t startStamp[2];  // the daemon client's start stamp
  std::int32_t argumentCount;   // strings in block B, 0 when absent
  std::int32_t blockBLength;    // 0 when absent
  std::uint32_t tracerId;       // 0xffffffff when the thread is not traced
  std::uint32_t ptraceWord;
  std::uint16_t ptraceHalfWord;
  std::uint16_t unusedToo;
  std::uint32_t ptraceWordToo;
  std::uint64_t tailMarker;
};
static_assert(sizeof(ExecDataHeader) == 80, "the header is 80 bytes");

constexpr std::uint64_t EXEC_DATA_HEAD_MARKER = 0x43430101BEEFFACEull;
constexpr std::uint64_t EXEC_DATA_TAIL_MARKER = 0x43430202BEEFFACEull;
constexpr std::uint32_t EXEC_DATA_UNTRACED = 0xffffffffu;
// The temporary file of a stream with block B, and its mode once written.
constexpr char EXEC_DATA_FILE_TEMPLATE[] = "/tmp/jx.execdata.XXXXXX";
constexpr unsigned EXEC_DATA_FILE_MODE = 02600;

// One hand-over. A writer fills inlineHeader and the blocks; a reader's header, blocks and
// argument array are its own allocations, freed with it.
class ExecData {
 public:
  ExecData();
  ~ExecData();
  ExecData(const ExecData&) = delete;
  ExecData& operator=(const ExecData&) = delete;

  // The channel: an unlinked temporary file (mode 0600 while it is made, inherited across
  // execve) when block B is present or fileChannel is set, else a pipe whose read end is
  // inherited. Failures are internal errors.
  void createExecDataFd();
  // For a pipe, the header and block A must fit in one atomic pipe write: an internal
  // error otherwise (also when the pipe's limit cannot be read).
  void checkSizeOfData(long total);
  // Whether total bytes fit in one atomic write to the channel: always for a file; for a
  // pipe when its limit can be read and is not below total.
  bool holdsInOneWrite(long total) const;
  // Both markers must be the expected ones ("numbers do not match" otherwise).
  void validate() const;
  // Block B's strings as a null-terminated array (reader): the block must end with a NUL and
  // hold exactly the header's count of strings; otherwise an internal error.
  void buildArguments();
  bool isFileChannel() const { return fileChannel || header->blockBLength > 0; }

  std::uint8_t* ptraceWords;  // the header's bytes 56 to 71
  ExecDataHeader* header;
  ExecDataHeader inlineHeader;
  char* blockA;
  char* blockB;
  char** arguments;
  bool ownsHeader;
  bool ownsBlockA;
  bool ownsBlockB;
  std::int32_t readFd;
  std::int32_t writeFd;
  bool fileChannel = false;  // a file channel even without block B
};
