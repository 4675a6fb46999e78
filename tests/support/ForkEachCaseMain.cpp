// The main of the test programs whose cases each need a process of their own (they leave
// process state changed for the cases after them). Run as GoogleTest's own main does; with
// VEXA_GTEST_FORK_EACH set, the program picks its cases as GoogleTest would (the filter and
// GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX) and runs each in a child forked from it before any
// case ran: a fresh process for every case, without paying a program start under the
// emulator for each. A child that ends before its case has reported is named here as the
// case failing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GoogleTest's filter patterns: '?' is one character, '*' any run of them.
bool matchesPattern(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return matchesPattern(pattern + 1, name) || (*name != '\0' && matchesPattern(pattern, name + 1));
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && matchesPattern(pattern + 1, name + 1);
}

// One of the ':'-separated patterns matches.
bool matchesAny(const std::string& patterns, const std::string& name) {
  std::size_t from = 0;
  while (true) {
    const std::size_t end = patterns.find(':', from);
    if (matchesPattern(patterns.substr(from, end - from).c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    from = end + 1;
  }
}

// The filter "POSITIVE-NEGATIVE": matched by a positive pattern (all, when none is given) and
// by no negative one.
bool passesFilter(const std::string& filter, const std::string& name) {
  const std::size_t dash = filter.find('-');
  const std::string positive = filter.substr(0, dash);
  if (!matchesAny(positive.empty() ? "*" : positive, name)) return false;
  return dash == std::string::npos || !matchesAny(filter.substr(dash + 1), name);
}

bool disabled(const char* name) { return matchesAny("DISABLED_*:*/DISABLED_*", name); }

long shardSetting(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? -1 : std::strtol(text, nullptr, 10);
}

// What a child has reported, in memory the children share with the program.
struct Progress {
  bool started;
  bool ended;
  bool failed;
};

class ProgressListener : public ::testing::EmptyTestEventListener {
 public:
  explicit ProgressListener(Progress* progress) : progress(progress) {}
  void OnTestStart(const ::testing::TestInfo&) override { progress->started = true; }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    progress->ended = true;
    progress->failed = info.result()->Failed();
  }

 private:
  Progress* progress;
};

std::string describedEnd(int status) {
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("VEXA_GTEST_FORK_EACH") == nullptr || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  const long shards = shardSetting("GTEST_TOTAL_SHARDS"), index = shardSetting("GTEST_SHARD_INDEX");
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  const std::string filter = GTEST_FLAG_GET(filter);
  std::vector<std::string> chosen;
  long runnable = 0;
  const ::testing::UnitTest& program = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < program.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *program.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string name = std::string(suite.name()) + "." + info.name();
      if (disabled(suite.name()) || disabled(info.name()) || !passesFilter(filter, name)) continue;
      if (shards <= 0 || runnable % shards == index) chosen.push_back(name);
      ++runnable;
    }
  }

  void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  Progress* progress = static_cast<Progress*>(shared);
  int failures = 0;
  for (const std::string& name : chosen) {
    *progress = Progress{false, false, false};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) {
      GTEST_FLAG_SET(filter, name);
      ::testing::UnitTest::GetInstance()->listeners().Append(new ProgressListener(progress));
      return RUN_ALL_TESTS();
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++failures;
    // A failed case's own report names it; RUN_ALL_TESTS then returns 1.
    if (progress->ended && progress->failed && WIFEXITED(status) && WEXITSTATUS(status) == 1) continue;
    if (progress->ended) {
      std::printf("%s: its process ended with %s after the case\n", name.c_str(), describedEnd(status).c_str());
      continue;
    }
    if (!progress->started) std::printf("[ RUN      ] %s\n", name.c_str());
    std::printf("[  FAILED  ] %s (its process was %s)\n", name.c_str(), describedEnd(status).c_str());
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
