// The fields the translator reads from a host process's stat file: behind the name, which
// may hold blanks and parentheses, the state, the parent and the start time (field 22, not
// its neighbours).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "utilities/common/HostProcessStat.h"

namespace {

// A stat line whose fields from 4 on are their own numbers, but 4 (the parent) and 22 (the
// start time).
std::string statLine(const std::string& name, char state) {
  std::string line = "4711 (" + name + ") " + state + " 42";
  for (int field = 5; field <= 44; ++field) line += " " + std::to_string(field == 22 ? 987654321 : field * 1000);
  return line + "\n";
}

TEST(HostProcessStat, ScansTheFieldsBehindTheLastParenthesis) {
  const struct {
    const char* label;
    std::string text;
    int error;
    char state;
  } rows[] = {
      {"a plain name", statLine("sleep", 'S'), 0, 'S'},
      {"a name with blanks and parentheses", statLine("a) b (c) T 9", 'T'), 0, 'T'},
      {"a zombie", statLine("x", 'Z'), 0, 'Z'},
      {"no parenthesis", "4711 sleep S 42 5000\n", EINVAL, 0},
      {"cut before the start time", "4711 (sleep) S 42 5000 6000 7000\n", EINVAL, 0},
  };
  for (const auto& row : rows) {
    HostProcessStat stat{};
    EXPECT_EQ(parseHostProcessStat(row.text.c_str(), &stat), row.error) << row.label;
    if (row.error != 0) continue;
    EXPECT_EQ(stat.state, row.state) << row.label;
    EXPECT_EQ(stat.parent, 42) << row.label;
    EXPECT_EQ(stat.startTime, 987654321u) << row.label;
  }
}

TEST(HostProcessStat, ReadsALiveChildAndTellsAGoneOne) {
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  HostProcessStat stat{};
  ASSERT_EQ(readHostProcessStat(child, &stat), 0);
  EXPECT_EQ(stat.parent, getpid());
  EXPECT_NE(stat.startTime, 0u);
  EXPECT_EQ(readHostStartTime(child), stat.startTime);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(readHostProcessStat(child, &stat), ESRCH);
  EXPECT_EQ(readHostStartTime(child), 0u);
}

}  // namespace
