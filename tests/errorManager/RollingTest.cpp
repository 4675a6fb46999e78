// Size limits of per-process files, long texts and serialised writes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"

extern char** environ;

namespace rollingTest {

using namespace reporttest;

namespace {

char environmentEntry[] = "ONLY=1";
// Keeps the header small; a large environment could use up the 1000-byte limit before the first
// record.
char* smallEnvironment[] = {environmentEntry, nullptr};

std::string numberedRecord(int i) {
  char text[160];
  // For i below 100 a record is 7 + 2 + 1 + 130 + 1 = 141 characters, which fits the buffer and
  // keeps all records the same length.
  std::snprintf(text, sizeof text, "record %02d %s\n", i, std::string(130, 'r').c_str());
  return text;
}

const char headerEnd[] = "END_HEADER\n\n";

}  // namespace

TEST(LogRolling, PerProcessFileRollsAtTheSizeLimit) {
  TemporaryDirectory logs;
  const int recordCount = 20;
  ChildOutcome outcome = runInChild([&] {
    environ = smallEnvironment;
    installConfiguration();
    installProcessEmulation("/bin/ls");
    LOGFILE_PATH = strdup(logs.path().c_str());
    LOGFILE_MAX_SIZE = 1000;
    for (int i = 0; i < recordCount; ++i) logFileHandler.writeFormatted("%s", numberedRecord(i).c_str());
  });
  ASSERT_EQ(outcome.status, 0);
  std::vector<std::string> files = listDirectory(logs.path());
  // Even without a header, eight records (1128 bytes) pass the limit, so 20 records need at least
  // three files.
  ASSERT_GE(files.size(), 3u);
  // Runs on across the files, so a record that was lost, repeated or split between two files
  // breaks the comparison.
  int next = 0;
  for (std::size_t counter = 0; counter < files.size(); ++counter) {
    // Counters must run from 0 without gaps: a missing file reads as empty and fails the next
    // check.
    std::string log = readFile(perProcessLogName(logs.path(), "ls", outcome.pid, static_cast<int>(counter)));
    ASSERT_EQ(log.rfind("[Start of log (to fd ", 0), 0u) << counter;
    std::size_t at = log.find(headerEnd);
    ASSERT_NE(at, std::string::npos);
    // sizeof counts the terminating null, which the log does not contain.
    at += sizeof headerEnd - 1;
    ASSERT_LT(at, 1000u);
    std::string lastRecord;
    while (at < log.size()) {
      lastRecord = numberedRecord(next++);
      ASSERT_EQ(log.compare(at, lastRecord.size(), lastRecord), 0) << counter;
      at += lastRecord.size();
    }
    ASSERT_FALSE(lastRecord.empty()) << counter;
    // Closed by the write that reached the limit, and not before.
    if (counter + 1 < files.size()) {
      // With a 300-byte header, four records make 864 bytes and the fifth makes 1005, so the file
      // closes after the fifth.
      EXPECT_GE(log.size(), 1000u) << counter;
      EXPECT_LT(log.size() - lastRecord.size(), 1000u) << counter;
    }
  }
  EXPECT_EQ(next, recordCount);
}

TEST(LogRolling, SharedFileHasNoHeaderAndNeverRolls) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    installConfiguration();
    installProcessEmulation("/bin/ls");
    LOGFILE_PATH = strdup(logs.path().c_str());
    LOGFILE_STREAM = 3;
    LOGFILE_MAX_SIZE = 1000;
    for (int i = 0; i < 20; ++i) logFileHandler.writeFormatted("%s", numberedRecord(i).c_str());
  });
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += numberedRecord(i);
  EXPECT_EQ(listDirectory(logs.path()), std::vector<std::string>{"brannok-vexa.log"});
  EXPECT_EQ(readFile(logs.file("brannok-vexa.log")), expected);
}

TEST(LogRolling, StandardStreamsAreNeverClosedBySizeLimit) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    installProcessEmulation("/bin/ls");
    LOGFILE_PATH = strdup("");
    // The first text is 14 characters with its newline, already past this limit, so closing on
    // size would lose the second.
    LOGFILE_MAX_SIZE = 10;
    logFileHandler.writeFormatted("0123456789abc\n");
    logFileHandler.writeFormatted("still here\n");
  });
  EXPECT_EQ(outcome.err, "0123456789abc\nstill here\n");
}

TEST(LogRolling, FormattedTextsAreCutTo4095Characters) {
  using Writer = bool (*)(const std::string&);
  Writer writers[] = {
      [](const std::string& text) { return logFileHandler.writeFormatted("%s", text.c_str()); },
      [](const std::string& text) { return logFileHandler.writeFormattedQuietly("%s", text.c_str()); },
      [](const std::string& text) { return writeFormattedToLog("%s", text.c_str()); },
  };
  // A fresh child for each writer keeps the handler's state from carrying over.
  for (Writer writer : writers) {
    ChildOutcome outcome = runInChild([writer] {
      installConfiguration();
      LOGFILE_STREAM = 1;
      writer(std::string(4095, 'a'));
      // The first text just fits; this one loses its last 905 characters.
      writer(std::string(5000, 'b'));
    });
    EXPECT_EQ(outcome.out, std::string(4095, 'a') + std::string(4095, 'b'));
  }
}

namespace {

std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }

// The atomic started publishes tid to the main thread. The two plain results are read only after
// pthread_join, so they need no lock.
struct WriterState {
  pid_t tid = 0;
  std::atomic<bool> started{false};
  bool result = false;
  bool maskRestored = false;
};

void* writeThroughTheLog(void* argument) {
  WriterState* state = static_cast<WriterState*>(argument);
  state->tid = static_cast<pid_t>(syscall(SYS_gettid));
  sigset_t before, after;
  // A mask holding just SIGUSR2 tells a true restore from the two likely mistakes: an emptied mask
  // loses SIGUSR2, and one left fully blocked still holds SIGUSR1 and SIGTERM.
  sigemptyset(&before);
  sigaddset(&before, SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  state->started = true;
  state->result = logFileHandler.writeFormatted("%s", std::string(3000, 's').c_str());
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  state->maskRestored =
      sigismember(&after, SIGUSR2) == 1 && sigismember(&after, SIGUSR1) == 0 && sigismember(&after, SIGTERM) == 0;
  return nullptr;
}

}  // namespace

TEST(LogRolling, AtomicWritesRunUnderTheMutexWithSignalsBlocked) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    LOGFILE_STREAM = 1;
    ATOMIC_WRITES_TO_LOG = true;
    int ends[2];
    if (pipe(ends) != 0) _exit(10);
    // A full pipe as standard output: the log write blocks inside the kernel.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    char filler[4096] = {};
    std::size_t queued = 0;
    ssize_t n;
    while ((n = write(ends[1], filler, sizeof filler)) > 0) queued += n;
    // Non-blocking mode served only to find the point where the pipe is full. Left on, it would
    // make the log write fail at once instead of waiting.
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], 1);
    struct sigaction action = {};
    action.sa_handler = countSignal;  // no SA_RESTART: an unblocked signal would cut the write short
    sigaction(SIGUSR1, &action, nullptr);

    WriterState state;
    pthread_t writer;
    pthread_create(&writer, nullptr, writeThroughTheLog, &state);
    while (!state.started) sched_yield();
    // Once the writer holds the mutex, it has blocked every signal.
    for (int tries = 0; pthread_mutex_trylock(&logFileHandler.writeMutex) == 0; ++tries) {
      // Getting the lock means the writer does not hold it yet, so it is handed back at once and
      // tried again, for at least 20 seconds in all.
      pthread_mutex_unlock(&logFileHandler.writeMutex);
      if (tries == 20000) {
        std::fprintf(stderr, "the writer never took the mutex");
        _exit(3);
      }
      usleep(1000);
    }
    // Aimed at the writer's kernel thread id; a signal to the whole process could be taken by the
    // main thread, which has not blocked it.
    syscall(SYS_tgkill, getpid(), state.tid, SIGUSR1);
    // Gives a signal that was not blocked time to arrive and be counted before the pipe is
    // drained.
    usleep(100000);
    int seenWhileBlocked = signalsSeen;
    // Drain the pipe so the write completes.
    std::size_t drained = 0;
    // The loop stops on the byte count, since the write ends stay open and a further read would
    // block instead of reporting the end.
    char buffer[4096];
    while (drained < queued + 3000 && (n = read(ends[0], buffer, sizeof buffer)) > 0) drained += n;
    pthread_join(writer, nullptr);
    // The signal waited for the old mask, the write was not cut short, the mask is back.
    std::fprintf(stderr, "%d %d %d %d %zu", seenWhileBlocked, signalsSeen.load(), state.result, state.maskRestored,
                 drained - queued);
  });
  EXPECT_EQ(outcome.status, 0);
  // No signal while the write was stuck, one afterwards, a successful write, the old mask back,
  // and all 3000 log bytes beyond the filler.
  EXPECT_EQ(outcome.err, "0 1 1 1 3000");
}

}  // namespace rollingTest
