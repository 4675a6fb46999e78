/*
 * Checks how makeDaemonPaths turns the server path switch into the socket address, client prefix,
 * lock path and log path held in the global daemonPaths. A test sets the switch, calls
 * makeDaemonPaths, expects 1 for success or 0 for refusal, and then reads the global. Switch and
 * result are process-wide, so the fixture clears the switch after each test.
 */
#include <string>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonPaths.h"

namespace {

class DaemonPathsTest : public testing::Test {
 protected:
  // The switch points into a string local to the test body, so it must not outlive the test.
  void TearDown() override { JxdSwitches::serverPath = nullptr; }
  // Built from the stored length because an abstract address begins with a NUL byte, at which a C
  // string would end.
  static std::string socketAddress() { return std::string(daemonPaths.socketPath, daemonPaths.socketPathLength); }
};

TEST_F(DaemonPathsTest, DefaultsAreTheFixedNames) {
  JxdSwitches::serverPath = nullptr;
  ASSERT_EQ(makeDaemonPaths(), 1);
  EXPECT_EQ(socketAddress(), "/var/opt/brannok-vexa/daemon/brannok-vexa-daemons");
  EXPECT_STREQ(daemonPaths.clientPrefix, "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon/");
  EXPECT_EQ(daemonPaths.clientPrefixLength, std::string(daemonPaths.clientPrefix).size());
  EXPECT_STREQ(daemonPaths.lockPath, "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.lock");
  EXPECT_STREQ(daemonPaths.logPath, "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.log");
}

TEST_F(DaemonPathsTest, ServerPathNamesTheClientDirectoryAndAnAbstractSocket) {
  // Trailing slashes shrink to one in the prefix, and the last path component, after a NUL byte,
  // names the socket: "/tmp/x/daemonsock//" gives 1 + 10 = 11 bytes. A value of slashes alone has
  // no last component, which leaves the lone NUL.
  const struct {
    std::string value;
    std::string prefix;
    std::string socket;
  } rows[] = {
      {"/tmp/x/daemonsock//", "/tmp/x/daemonsock/", std::string("\0daemonsock", 11)},
      {"sock", "sock/", std::string("\0sock", 5)},
      {"////", "/", std::string("\0", 1)},
      {"/", "/", std::string("\0", 1)},
      {"a/b", "a/b/", std::string("\0b", 2)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    std::string value = row.value;
    JxdSwitches::serverPath = &value[0];
    ASSERT_EQ(makeDaemonPaths(), 1);
    EXPECT_EQ(daemonPaths.clientPrefix, row.prefix);
    EXPECT_EQ(daemonPaths.clientPrefixLength, row.prefix.size());
    EXPECT_EQ(socketAddress(), row.socket);
    // The switch does not move the lock file.
    EXPECT_STREQ(daemonPaths.lockPath, "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.lock");
  }
}

TEST_F(DaemonPathsTest, ServerPathMustLeaveRoomForTheSlash) {
  // The longest accepted value: 106 characters plus the added slash make a prefix of 107, and the
  // NUL plus 105 letters make a socket name of 106. One more character is refused.
  std::string fits = "/" + std::string(105, 'a');
  JxdSwitches::serverPath = &fits[0];
  ASSERT_EQ(fits.size(), 106u);
  EXPECT_EQ(makeDaemonPaths(), 1);
  EXPECT_EQ(daemonPaths.clientPrefixLength, 107u);
  EXPECT_EQ(daemonPaths.socketPathLength, 106u);

  std::string tooLong = fits + "a";
  JxdSwitches::serverPath = &tooLong[0];
  EXPECT_EQ(makeDaemonPaths(), 0);
  std::string farTooLong(300, 'b');
  JxdSwitches::serverPath = &farTooLong[0];
  EXPECT_EQ(makeDaemonPaths(), 0);
}

}  // namespace
