/*
 * Feeds name and value pairs to a JxdConfig, as if read from a configuration file, and checks
 * which static switches change.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/JxdConfig.h"
#include "jxDaemon/server/DaemonErrorManagerSwitches.h"

namespace {

// What the daemon's configuration file may change: the catalogue directory only.
TEST(DaemonSwitchesTest, OnlyTheCatalogueDirectoryComesFromTheConfigurationFile) {
  DaemonErrorManagerSwitches::registerSwitches();
  JxdConfig configuration;
  EXPECT_STREQ(DaemonErrorManagerSwitches::localisationFilesDir, "/opt/brannok-vexa/locale");
  struct Row {
    const char* name;
    const char* value;
    bool known;
  } rows[] = {
      {"LOCALISATION_FILES_DIR", "/usr/share/locale", true},
      {"JXD_DEBUG_LEVEL", "5", true},
      {"JXD_DEBUG_FOR", "ALL", true},
      {"JXD_FORK", "N", true},
      {"LISTENER_IS_PTHREAD", "N", true},
      {"NO_SUCH_SWITCH", "1", false},
  };
  // The result tells whether the name is known, not whether the value was taken. JXD_FORK with N
  // gives true, yet daemonFork stays true below. Accepting such names without effect lets a file
  // that contains them still be read.
  for (const Row& row : rows) EXPECT_EQ(configuration.set(row.name, row.value, 1), row.known) << row.name;
  EXPECT_STREQ(DaemonErrorManagerSwitches::localisationFilesDir, "/usr/share/locale");
  EXPECT_EQ(DaemonErrorManagerSwitches::debugLevel, 0);
  EXPECT_EQ(DaemonErrorManagerSwitches::debugFor[0], 0u);
  EXPECT_TRUE(JxdSwitches::daemonFork);
  EXPECT_TRUE(JxdSwitches::listenerIsPthread);
}

}  // namespace
