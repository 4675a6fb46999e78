/*
 * Captures what printBacktrace writes by passing it a sink that stores each formatted line. The
 * sink and the tests share two globals, the recorded lines and the number of faults still to
 * raise, so a test sets them before it starts a walk. One test checks the normal line format, the
 * other the shorter format after a fault and the signal actions left behind.
 */
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/common/Backtrace.h"

namespace {
std::vector<std::string> lines;
int faultsLeft = 0;

int recordingSink(const char* format, ...) {
  if (faultsLeft > 0) {
    // Counted down before the store, which does not complete; otherwise the next call of the sink
    // would fault as well.
    faultsLeft -= 1;
    *static_cast<volatile int*>(nullptr) = 1;  // a sink that faults
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lines.emplace_back(text);
  return length;
}

// Serves as a recognisable address: finding it installed after the walk shows that the previous
// action was put back.
void markerHandler(int) {}

bool matches(const std::string& line, const char* pattern) {
  return ::testing::internal::RE::FullMatch(line, ::testing::internal::RE(pattern));
}

// Kept out of line so that the walk starts from a function outside the test body.
__attribute__((noinline)) void walkFromHere() { printBacktrace(0, &recordingSink); }
}  // namespace

TEST(Backtrace, PrintsOneLinePerFrame) {
  lines.clear();
  walkFromHere();
  ASSERT_GE(lines.size(), 3u);
  bool sawNamedSymbol = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string prefix = "[ " + std::to_string(i) + " (";
    EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    EXPECT_TRUE(matches(lines[i], "\\[ [0-9]+ \\(.*\\) - 0x[0-9a-f]+ \\(.*\\) \\]\n")) << lines[i];
    // The C library's start routine has a dynamic symbol, and its object is named by its last component.
    if (lines[i].find("(libc.so.6) - 0x") != std::string::npos &&
        lines[i].find("(__libc_start_main) ]") != std::string::npos)
      sawNamedSymbol = true;
  }
  EXPECT_TRUE(sawNamedSymbol);
}

TEST(Backtrace, FaultingSinkFallsBackToAddressesAndRestoresTheActions) {
  struct sigaction marker = {}, before = {};
  marker.sa_handler = &markerHandler;
  sigemptyset(&marker.sa_mask);
  sigaction(SIGSEGV, &marker, &before);
  sigaction(SIGBUS, &marker, nullptr);

  lines.clear();
  faultsLeft = 1;
  walkFromHere();
  ASSERT_GE(lines.size(), 3u);
  // The faulting call recorded nothing, so the lines here come from later calls, and all of them
  // must have the address-only format.
  for (const std::string& line : lines) EXPECT_TRUE(matches(line, " \\(0x[0-9a-f]+\\)\n")) << line;

  struct sigaction segv = {}, bus = {};
  sigaction(SIGSEGV, nullptr, &segv);
  sigaction(SIGBUS, nullptr, &bus);
  EXPECT_EQ(segv.sa_handler, &markerHandler);
  EXPECT_EQ(bus.sa_handler, &markerHandler);
  sigaction(SIGSEGV, &before, nullptr);
  sigaction(SIGBUS, &before, nullptr);

  // It still works afterwards.
  lines.clear();
  walkFromHere();
  ASSERT_FALSE(lines.empty());
  // The fallback must not outlast its walk: with a sink that works, the numbered format is back.
  EXPECT_EQ(lines[0].compare(0, 4, "[ 0 "), 0) << lines[0];
}
