// The exec-data hand-over: what an execve writes is what the next translator reads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SecureStart.h"
#include "utilities/common/ScopedLink.h"

namespace {

// The descriptor the reader is told about; -1 means that none was named and the reader has to
// search for one. It is a global because the hook is a plain function without an argument.
int handedOver = -1;
int handedOverDescriptor() { return handedOver; }

// One writer and one reader object, -F as the test names it.
class ExecDataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    handedOver = -1;
    secureStart = 0;
  }
  // Closes whatever both objects still hold. Where writer and reader share one descriptor, a test
  // sets the writer's fields to -1 first, so that it is not closed twice.
  void TearDown() override {
    writer.closeExecDataChannel();
    reader.closeExecDataChannel();
    secureStart = 0;
  }

  // A writer's data: name, stamp, ptrace words; block A and block B when given.
  void fill(ExecData& data, const std::string& chroot, const std::vector<std::string>& arguments) {
    ExecDataHeader* header = data.header;
    header->checkWorkingDirectory = 0;
    std::snprintf(header->processName, sizeof header->processName, "%s", "hello");
    header->startStamp[0] = 0x1122334455667788ull;
    header->startStamp[1] = 0x99aabbccddeeff00ull;
    header->tracerId = 4321;
    header->ptraceWord = 0x01020304;
    header->ptraceHalfWord = 0x0506;
    header->ptraceWordToo = 0x0708090a;
    if (!chroot.empty()) {
      chrootText = chroot;
      data.blockA = &chrootText[0];
      // The length includes the NUL: "/srv/world/jail" has 15 characters and gives 16.
      header->blockALength = static_cast<std::int32_t>(chroot.size() + 1);
    }
    if (!arguments.empty()) {
      strings.clear();
      // The arguments are laid end to end, each with its NUL: {"a", "b"} becomes four bytes with a
      // count of 2. The address is taken after the loop because appending can move the buffer.
      for (const std::string& argument : arguments) strings.append(argument).push_back('\0');
      data.blockB = &strings[0];
      header->blockBLength = static_cast<std::int32_t>(strings.size());
      header->argumentCount = static_cast<std::int32_t>(arguments.size());
    }
  }

  // Replaces the hook for as long as the fixture object lives.
  ScopedLink<int (*)()> handOver{FuseLinks::handedOverExecDataDescriptor, &handedOverDescriptor};
  Fuse writer;
  Fuse reader;
  std::string chrootText;
  std::string strings;
};

TEST_F(ExecDataFixture, APipeCarriesTheStampAndTheHeaderExactly) {
  ExecData sent;
  fill(sent, "", {});
  writer.sendExecData(&sent);
  EXPECT_EQ(writer.execDataWriteFd, -1) << "the pipe's write end is closed";
  EXPECT_EQ(fcntl(sent.readFd, F_GETFD) & FD_CLOEXEC, 0) << "the read end survives execve";
  handedOver = sent.readFd;

  ExecData received;
  ASSERT_TRUE(reader.receiveExecData(&received));
  // Compares the header byte for byte, so fields that are not looked at one by one below are
  // covered too.
  EXPECT_EQ(std::memcmp(received.header, sent.header, sizeof(ExecDataHeader)), 0);
  EXPECT_STREQ(received.header->processName, "hello");
  EXPECT_EQ(received.header->tracerId, 4321u);
  // The ptrace words are not a copy: the pointer leads into the header, to the tracer id.
  EXPECT_EQ(received.ptraceWords, reinterpret_cast<std::uint8_t*>(&received.header->tracerId));
  EXPECT_EQ(received.blockA, nullptr);
  EXPECT_EQ(received.arguments, nullptr);
  char more;
  // A read of 0 bytes means end of data, which a pipe reports only once its write ends are closed;
  // with one still open this read would wait.
  EXPECT_EQ(read(sent.readFd, &more, 1), 0) << "8 + 80 bytes and nothing else";
}

TEST_F(ExecDataFixture, BlockACarriesTheChrootPath) {
  ExecData sent;
  fill(sent, "/srv/world/jail", {});
  writer.sendExecData(&sent);
  handedOver = sent.readFd;
  ExecData received;
  ASSERT_TRUE(reader.receiveExecData(&received));
  ASSERT_NE(received.blockA, nullptr);
  EXPECT_STREQ(received.blockA, "/srv/world/jail");
  EXPECT_EQ(received.header->blockALength, 16);
}

// Looks for a name beginning with the twelve characters "jx.execdata.". A directory that cannot be
// opened counts as holding none.
bool anyExecDataFileLeft() {
  DIR* directory = opendir("/tmp");
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(directory))
    if (std::strncmp(entry->d_name, "jx.execdata.", 12) == 0) found = true;
  closedir(directory);
  return found;
}

TEST_F(ExecDataFixture, LongArgumentsTravelInAnUnlinkedFileFoundByTheScan) {
  // Half the argument limit in one argument: the writer moves the arguments out.
  const std::string big(static_cast<std::size_t>(sysconf(_SC_ARG_MAX) / 2), 'x');
  ExecData sent;
  fill(sent, "", {"prog", big, "last"});
  writer.sendExecData(&sent);
  // A file needs only one descriptor for both directions, unlike the two ends of a pipe.
  EXPECT_EQ(sent.readFd, sent.writeFd);
  EXPECT_FALSE(anyExecDataFileLeft());
  struct stat status;
  ASSERT_EQ(fstat(sent.readFd, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 02600u);
  // No name is left, so the file exists only through its descriptor and disappears with the last
  // one.
  EXPECT_EQ(status.st_nlink, 0u);
  // Writer and reader share one file offset, so the writer has to go back to the start or the
  // reader would begin at the end.
  EXPECT_EQ(lseek(sent.readFd, 0, SEEK_CUR), 0);

  ExecData received;  // no descriptor named: the scan finds it
  ASSERT_TRUE(reader.receiveExecData(&received));
  EXPECT_EQ(reader.execDataReadFd, sent.readFd);
  ASSERT_NE(received.arguments, nullptr);
  EXPECT_STREQ(received.arguments[0], "prog");
  EXPECT_EQ(std::strlen(received.arguments[1]), big.size());
  EXPECT_STREQ(received.arguments[2], "last");
  EXPECT_EQ(received.arguments[3], nullptr);
  // All bytes of the file were used; a rest would mean that header and contents disagree.
  EXPECT_EQ(reader.execDataRemaining, 0u);
  writer.execDataReadFd = -1;  // one descriptor, closed by the reader
  writer.execDataWriteFd = -1;
}

TEST_F(ExecDataFixture, AForeignStampedFileIsRewoundAndSkipped) {
  char name[] = "/tmp/vexa-execdata-test-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Together with the mode 02600 set below this gives the file the look of a real hand-over:
  // unlinked, open and of the same mode. Only the stamp at its start differs.
  unlink(name);
  const std::uint64_t wrong = 12345;
  ASSERT_EQ(write(fd, &wrong, sizeof wrong), 8);
  ASSERT_EQ(write(fd, "more bytes", 10), 10);
  ASSERT_EQ(fchmod(fd, 02600), 0);
  lseek(fd, 0, SEEK_SET);
  ExecData received;
  // No descriptor is named, so the reader comes across the file in its search. It must refuse it
  // and keep no descriptor.
  EXPECT_FALSE(reader.receiveExecData(&received));
  EXPECT_EQ(reader.execDataReadFd, -1);
  // Reading the stamp moved the offset of a file that belongs to someone else; it has to be back
  // at 0.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
}

TEST_F(ExecDataFixture, ASecureStartIgnoresTheTracerAndTheChrootPath) {
  ExecData sent;
  const std::string big(static_cast<std::size_t>(sysconf(_SC_ARG_MAX) / 2), 'y');
  fill(sent, "/caller/made/this", {"prog", big});
  writer.sendExecData(&sent);
  // Set only after the writing, so the stream really carries tracer 4321 and a root path and it is
  // the reader that drops them.
  secureStart = 1;
  ExecData received;
  ASSERT_TRUE(reader.receiveExecData(&received));
  EXPECT_EQ(received.header->tracerId, EXEC_DATA_UNTRACED);
  EXPECT_EQ(received.blockA, nullptr);
  // Pointer and length are cleared together, so that later code does not find a length without a
  // block.
  EXPECT_EQ(received.header->blockALength, 0);
  EXPECT_STREQ(received.header->processName, "hello") << "name and arguments are taken as before";
  ASSERT_NE(received.arguments, nullptr);
  EXPECT_STREQ(received.arguments[0], "prog");
  // The reader closes the shared file descriptor in TearDown.
  writer.execDataReadFd = -1;
  writer.execDataWriteFd = -1;
}

// Broken streams end the start; each case writes its own stream and reads it in a child.
struct BrokenCase {
  const char* name;
  // Changes the data after fill and before it is written; a plain function pointer, so the lambdas
  // in the table capture nothing.
  void (*spoil)(ExecData& data, std::string& blockB);
  // When set, the reader gets a pipe that holds nothing but a wrong stamp instead of the stream
  // just written.
  bool wrongStamp;
  // A regular expression, matched against what the child writes to stderr.
  const char* message;
};

TEST_F(ExecDataFixture, BrokenStreamsEndTheStart) {
  const BrokenCase cases[] = {
      {"tail marker", [](ExecData& data, std::string&) { data.header->tailMarker ^= 1; }, false,
       "numbers do not match"},
      {"stamp", [](ExecData&, std::string&) {}, true, "inode check failed \\([0-9-]+ vs [0-9-]+\\)"},
      {"past the data",
       [](ExecData& data, std::string&) {
         // Claims a block A the stream does not hold (written as a file so that its size counts).
         data.header->blockBLength = 2;
         data.header->argumentCount = 1;
       },
       false, "Exec data exhausted - [0-9]+ vs [0-9]+"},
      {"block B count",
       [](ExecData& data, std::string&) { data.header->argumentCount = 5; }, false,
       "Exec data block B holds 2 strings of [0-9]+ bytes where its header counts 5"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader ends the process on a broken stream, so each case runs in a child. Exit code 1 is
    // the expected end; a stream that is accepted reaches _exit(0) and fails the case.
    EXPECT_EXIT(
        {
          ExecData sent;
          fill(sent, "", {"a", "b"});
          std::string ignored;
          c.spoil(sent, ignored);
          const bool pastTheData = std::strcmp(c.name, "past the data") == 0;
          if (pastTheData) {
            // The header says 2 bytes of block B; only the header is written.
            writer.startExecData(&sent);
            // sendExecData would also write the block, so the steps are done by hand: start,
            // header only, then the rewind and the mode 02600 that a file hand-over has.
            writer.writeExecData(sent.header, sizeof(ExecDataHeader));
            lseek(writer.execDataWriteFd, 0, SEEK_SET);
            fchmod(writer.execDataWriteFd, 02600);
          } else {
            writer.sendExecData(&sent);
          }
          if (c.wrongStamp) {
            // A pipe whose first word is not its inode.
            int ends[2];
            if (pipe(ends) != 0) _exit(9);
            const std::uint64_t stamp = 1;
            (void)!write(ends[1], &stamp, sizeof stamp);
            handedOver = ends[0];
          } else {
            handedOver = sent.readFd;
          }
          ExecData received;
          reader.receiveExecData(&received);
          _exit(0);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(ExecDataFixture, ABlockATooLargeForOneAtomicPipeWriteIsRefused) {
  EXPECT_EXIT(
      {
        ExecData sent;
        fill(sent, "/" + std::string(8192, 'r'), {});
        writer.sendExecData(&sent);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "Data size is too large or possible fpathconf error 8274, [0-9]+ \\([0-9]+\\)");
}

}  // namespace
