#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// How a forked child ended: its pid, its exit status (or 128 + the signal that ended it)
// and, when asked for, everything it wrote to standard error.
struct ChildEnd {
  pid_t pid = -1;
  int status = -1;
  std::string errorText;
};

// Runs body in a forked child that ends with status 0 when body returns, and waits for it.
// With captureErrors, the child's standard error goes to a pipe read to its end.
template <class Body>
ChildEnd runChild(Body body, bool captureErrors = false) {
  ChildEnd end;
  int pipeEnds[2] = {-1, -1};
  if (captureErrors && pipe(pipeEnds) != 0) return end;
  end.pid = fork();
  if (end.pid == 0) {
    if (captureErrors) {
      dup2(pipeEnds[1], 2);
      close(pipeEnds[0]);
    }
    body();
    _exit(0);
  }
  if (captureErrors) {
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
      end.errorText.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
  }
  int status = 0;
  waitpid(end.pid, &status, 0);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// Runs body in a forked child; its exit status, or 128 + signal. With errorText, the
// child's standard error is captured there.
template <class Body>
int statusOfChild(Body body, std::string* errorText = nullptr) {
  ChildEnd end = runChild(body, errorText != nullptr);
  if (errorText != nullptr) *errorText = end.errorText;
  return end.status;
}

// Runs body, which makes test checks, in a forked child: 0 when every check passed there,
// otherwise 1 (or 128 + the signal that ended the child). The child's failures are printed
// by the child.
template <class Body>
int statusOfChildChecks(Body body) {
  return statusOfChild([&] {
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

}  // namespace testsupport
