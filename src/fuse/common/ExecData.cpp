// The exec-data hand-over: the in-memory object and the channel between an execve and
// the translator process it starts, written by the one and read by the other.
#include "fuse/common/ExecData.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SecureStart.h"
#include "utilities/common/DescriptorScan.h"

ExecData::ExecData()
    : ptraceWords(nullptr),
      header(&inlineHeader),
      inlineHeader(),
      blockA(nullptr),
      blockB(nullptr),
      arguments(nullptr),
      ownsHeader(false),
      ownsBlockA(false),
      ownsBlockB(false),
      readFd(-1),
      writeFd(-1) {
  inlineHeader.headMarker = EXEC_DATA_HEAD_MARKER;
  inlineHeader.tailMarker = EXEC_DATA_TAIL_MARKER;
  inlineHeader.tracerId = EXEC_DATA_UNTRACED;
  // Points at the tracer id of the header in use, so it has to move whenever the header is
  // replaced, as receiveExecData does.
  ptraceWords = reinterpret_cast<std::uint8_t*>(&inlineHeader.tracerId);
}

// Blocks without their owned flag are left to whoever supplied them. The argument array is freed
// without its strings, which lie in block B. The descriptors are not closed here.
ExecData::~ExecData() {
  if (ownsHeader) delete header;
  if (ownsBlockA) delete[] blockA;
  if (ownsBlockB) delete[] blockB;
  delete[] arguments;
}

void ExecData::createExecDataFd() {
  if (isFileChannel()) {
    // mkstemp writes the chosen name into its argument, so it gets a local copy of the template.
    char name[sizeof EXEC_DATA_FILE_TEMPLATE];
    std::memcpy(name, EXEC_DATA_FILE_TEMPLATE, sizeof name);
    // mkstemp asks for mode 0600, so under this mask the file starts with no permission bits,
    // while the returned descriptor can still read and write. finishExecData sets the final mode.
    const mode_t savedMask = umask(0600);
    const int fd = mkstemp(name);
    const int savedErrno = errno;
    umask(savedMask);
    if (fd == -1) reportInternalError("Failed to create file %s %d", name, savedErrno);
    // Clearing close-on-exec lets the descriptor survive the execve. Once unlinked, the file has
    // no name and lives only as long as a descriptor refers to it, so one descriptor serves both
    // for writing and for reading.
    fcntl(fd, F_SETFD, 0);
    unlink(name);
    readFd = writeFd = fd;
    return;
  }
  int ends[2];
  if (pipe(ends) != 0) reportInternalError("Failed to create pipe %d", errno);
  // The read end must survive the execve; the write end must not, or the new process would hold
  // its own pipe open and never see its end.
  fcntl(ends[0], F_SETFD, 0);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  readFd = ends[0];
  writeFd = ends[1];
}

// A pipe has to take the data before the reader runs, so the total is held to the pipe's atomic
// write size: with a limit of 4096, 4096 bytes pass and 4097 do not. A negative limit, meaning an
// error or no stated limit, counts as not fitting.
bool ExecData::holdsInOneWrite(long total) const {
  if (isFileChannel()) return true;
  const long limit = fpathconf(writeFd, _PC_PIPE_BUF);
  return limit >= 0 && total <= limit;
}

void ExecData::checkSizeOfData(long total) {
  // fpathconf also returns -1 when there is no limit, and then leaves errno alone. Clearing it
  // first lets the report tell the cases apart, and it is saved before the second fpathconf call
  // can change it.
  errno = 0;
  if (holdsInOneWrite(total)) return;
  const int savedErrno = errno;
  reportInternalError("Data size is too large or possible fpathconf error %ld, %ld (%d)", total,
                      fpathconf(writeFd, _PC_PIPE_BUF), savedErrno);
}

void ExecData::validate() const {
  if (header->headMarker != EXEC_DATA_HEAD_MARKER || header->tailMarker != EXEC_DATA_TAIL_MARKER)
    reportInternalError("numbers do not match");
}

// Splits block B into a null-terminated argument array whose entries point into the block, so the
// block has to outlive the array. "ls", "-l" with their nulls make 6 bytes and a count of 2: the
// entries point at offsets 0 and 3, and the third is null. Empty arguments count as strings too.
void ExecData::buildArguments() {
  const std::int32_t length = header->blockBLength;
  const std::int32_t count = header->argumentCount;
  std::int32_t strings = 0;
  // The last byte must be null, otherwise the strlen walk below would run past the block.
  if (blockB != nullptr && length > 0 && blockB[length - 1] == '\0') {
    for (std::int32_t i = 0; i < length; ++i)
      if (blockB[i] == '\0') ++strings;
  }
  if (blockB == nullptr || length <= 0 || blockB[length - 1] != '\0' || count < 0 || strings != count)
    reportInternalError("Exec data block B holds %d strings of %d bytes where its header counts %d", strings, length,
                        count);
  delete[] arguments;
  arguments = new char*[static_cast<std::size_t>(count) + 1];
  char* at = blockB;
  for (std::int32_t i = 0; i < count; ++i) {
    arguments[i] = at;
    at += std::strlen(at) + 1;
  }
  arguments[count] = nullptr;
}

// The channel as the process-emulation object keeps it.

void BaseFuse::startExecData(ExecData* data, bool fileChannel) {
  data->fileChannel = fileChannel;
  data->createExecDataFd();
  execDataReadFd = data->readFd;
  execDataWriteFd = data->writeFd;
  struct stat status;
  // The inode number goes first in the stream, letting the receiver check that the descriptor it
  // found is this very channel. Both ends of a pipe report the same inode.
  std::uint64_t stamp = 0;
  if (fstat(execDataWriteFd, &status) == 0) stamp = status.st_ino;
  writeExecData(&stamp, sizeof stamp);
}

void BaseFuse::writeExecData(const void* data, std::size_t length) {
  // One write has to take the whole piece; a partial write is reported as a failure, not
  // continued.
  const ssize_t written = write(execDataWriteFd, data, length);
  if (written != static_cast<ssize_t>(length))
    reportInternalError("failed - %d vs %d (%d)", static_cast<int>(written), static_cast<int>(length), errno);
}

void BaseFuse::writeExecDataVector(const struct iovec* pieces, int count) {
  (void)!writev(execDataWriteFd, pieces, count);
}

void BaseFuse::sendExecData(ExecData* data) {
  startExecData(data);
  const ExecDataHeader* header = data->header;
  data->checkSizeOfData(static_cast<long>(sizeof *header) + (header->blockALength > 0 ? header->blockALength : 0));
  finishExecData(data);
}

void BaseFuse::finishExecData(ExecData* data) {
  const ExecDataHeader* header = data->header;
  // receiveExecData reads in this same order: header, block A, block B. The header carries both
  // lengths, so it has to come first.
  writeExecData(header, sizeof *header);
  if (header->blockALength > 0) writeExecData(data->blockA, static_cast<std::size_t>(header->blockALength));
  if (header->blockBLength > 0) writeExecData(data->blockB, static_cast<std::size_t>(header->blockBLength));
  if (data->isFileChannel()) {
    // The offset belongs to the open file and passes through the execve with it, so it is rewound
    // for the reader. The mode is set last: isExecDataFile looks for it and thus does not accept a
    // file that is still being written.
    lseek(execDataWriteFd, 0, SEEK_SET);
    fchmod(execDataWriteFd, EXEC_DATA_FILE_MODE);
  } else {
    // With the write end closed, a reader that asks for too much gets the end of the pipe instead
    // of waiting.
    close(execDataWriteFd);
    execDataWriteFd = -1;
    data->writeFd = -1;
  }
}

void BaseFuse::closeExecDataChannel() {
  if (execDataReadFd != -1) close(execDataReadFd);
  // For a file both fields hold the same descriptor, which the line above has already closed;
  // forgetting it here prevents a second close.
  if (execDataWriteFd == execDataReadFd) execDataWriteFd = -1;
  execDataReadFd = -1;
}

namespace {

// A regular file of mode 02600 (the set-user-id and sticky bits aside) at offset 0, longer
// than its stamp, whose first 8 bytes are its inode number. A file whose stamp was read
// and differs is rewound.
bool isExecDataFile(int fd, std::uint64_t* remaining) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if ((status.st_mode & 07777 & ~(S_ISUID | S_ISVTX)) != EXEC_DATA_FILE_MODE) return false;
  if (status.st_size <= 8 || lseek(fd, 0, SEEK_CUR) != 0) return false;
  std::uint64_t stamp = 0;
  // Reading moves an offset that may be shared with other holders of the file, hence the rewind
  // when the file turns out to be something else. On success the offset stays at 8, where the
  // header begins.
  if (read(fd, &stamp, sizeof stamp) != static_cast<ssize_t>(sizeof stamp) || stamp != status.st_ino) {
    lseek(fd, 0, SEEK_SET);
    return false;
  }
  *remaining = static_cast<std::uint64_t>(status.st_size) - 8;
  return true;
}

}  // namespace

// Finds the channel in one of two ways. A descriptor handed over explicitly must pass the inode
// check, and a mismatch is an internal error. Without one, the open descriptors are searched for
// the first that looks like an exec-data file, and finding none simply returns false. Pipes are
// accepted only by the first way.
bool BaseFuse::findExecDataFile() {
  execDataReadFd = FuseLinks::handedOverExecDataDescriptor();
  if (execDataReadFd == -1) {
    struct rlimit limit;
    int n = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) n = static_cast<int>(limit.rlim_cur);
    // One bit per descriptor, rounded up to whole words: 1024 descriptors take 16 words, and
    // descriptor 70 is bit 6 of word 1.
    const std::size_t words = static_cast<std::size_t>(n + 63) / 64;
    std::uint64_t* bits = new std::uint64_t[words]();
    scanOpenFileDescriptors(bits, n);
    for (int fd = 0; fd < n && execDataReadFd == -1; ++fd) {
      if ((bits[fd / 64] >> (fd % 64) & 1) == 0) continue;
      std::uint64_t remaining = 0;
      if (isExecDataFile(fd, &remaining)) {
        execDataReadFd = fd;
        execDataRemaining = remaining;
      }
    }
    delete[] bits;
    return execDataReadFd != -1;
  }
  struct stat status;
  std::uint64_t stamp = 0;
  const bool stated = fstat(execDataReadFd, &status) == 0;
  const bool read8 = stated && read(execDataReadFd, &stamp, sizeof stamp) == static_cast<ssize_t>(sizeof stamp);
  if (!read8 || stamp != status.st_ino || fstat(execDataReadFd, &status) != 0)
    reportInternalError("inode check failed (%d vs %d)", static_cast<int>(stamp),
                        stated ? static_cast<int>(status.st_ino) : -1);
  // A pipe's size reads as 0: the count wraps and never limits the reading.
  execDataRemaining = static_cast<std::uint64_t>(status.st_size) - 8;
  return true;
}

void BaseFuse::readExecData(void* buffer, std::size_t length) {
  // For a file this stops a length in the header from reaching beyond the data: a file of 100
  // bytes leaves 92 after its stamp.
  if (length > execDataRemaining)
    reportInternalError("Exec data exhausted - %d vs %d", static_cast<int>(length),
                        static_cast<int>(execDataRemaining));
  const ssize_t got = read(execDataReadFd, buffer, length);
  if (got != static_cast<ssize_t>(length))
    reportInternalError("Exec data read failed - %d vs %d (%d)", static_cast<int>(length), static_cast<int>(got),
                        errno);
  execDataRemaining -= length;
}

// Returns false with the object unchanged when there is no channel. Otherwise the received header
// and blocks belong to the object, whose destructor frees them.
bool BaseFuse::receiveExecData(ExecData* data) {
  if (!findExecDataFile()) return false;
  data->readFd = execDataReadFd;
  ExecDataHeader* header = new ExecDataHeader();
  data->header = header;
  data->ownsHeader = true;
  data->ptraceWords = reinterpret_cast<std::uint8_t*>(&header->tracerId);
  readExecData(header, sizeof *header);
  // Lengths are only believed in a stream whose markers are right.
  data->validate();
  if (header->blockALength > 0) {
    // One byte more than the stream holds, for the null added below. Block B gets none, since
    // buildArguments insists that its own last byte is null.
    data->blockA = new char[static_cast<std::size_t>(header->blockALength) + 1];
    data->ownsBlockA = true;
    readExecData(data->blockA, static_cast<std::size_t>(header->blockALength));
    data->blockA[header->blockALength] = '\0';
  }
  if (header->blockBLength > 0) {
    data->blockB = new char[static_cast<std::size_t>(header->blockBLength)];
    data->ownsBlockB = true;
    readExecData(data->blockB, static_cast<std::size_t>(header->blockBLength));
    data->buildArguments();
  }
  if (secureStart != 0 && (header->tracerId != EXEC_DATA_UNTRACED || data->blockA != nullptr)) {
    // Whoever started a secure program could have planted the stream: it may neither trace
    // the program nor choose its root.
    reportLogRecord("Secure start: the exec data's tracer and chroot path are ignored");
    // Returning the header to its untraced state, with a null block A and length 0, makes it look
    // as if neither had been sent. The arguments in block B are kept.
    header->tracerId = EXEC_DATA_UNTRACED;
    if (data->ownsBlockA) delete[] data->blockA;
    data->blockA = nullptr;
    data->ownsBlockA = false;
    header->blockALength = 0;
  }
  return true;
}
