/*
 * Checks the daemon's switch tables and the order in which JxdConfig consults them. The tests look
 * at the default records, then feed in a configuration file, then call set directly with an extra
 * error-manager table. Switch values live in static variables of JxdSwitches, shared by all the
 * tests, so the one that really changes a value restores it with releaseAll.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/JxdConfig.h"
#include "utilities/config/CFParser.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// Finds each record by name and renders its current value through its functor, which covers name,
// type and default together. A sources mask of zero means that a configuration file cannot change
// the switch.
TEST(DaemonLinkSwitches, TablesHoldTheDefaultsAndAllowNoSource) {
  const struct {
    const ConfigHandler* handler;
    const char* name;
    const char* kind;
    const char* value;
  } rows[] = {
      {&JxdSwitches::daemonLinkHandler, "LISTENER_IS_PTHREAD", "B", "y"},
      {&JxdSwitches::daemonLinkHandler, "JXD_FORK", "B", "y"},
      {&JxdSwitches::daemonLinkHandler, "JX_MODE", "S", ""},
      {&JxdSwitches::daemonLinkHandler, "JXD_SERVER_PATH", "S", ""},
      {&JxdSwitches::storageHandler, "PTC_STORAGE_PATH", "S", "/var/opt/brannok-vexa/daemon/cache"},
      {&JxdSwitches::storageHandler, "PTC_STORAGE_MAX_SIZE", "I", "0x200"},
      {&JxdSwitches::storageHandler, "PTC_STORAGE_MAX_RATIO", "I", "0x32"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConfigSwitchRecord* record = row.handler->find(row.name);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->sourcesMask, 0u);
    ConfigHandler::ConfigSwitchSetting* setting = record->functor->toString(record->name, record->variable);
    ASSERT_NE(setting, nullptr);
    EXPECT_STREQ(setting->kind, row.kind);
    EXPECT_STREQ(setting->value, row.value);
    // The setting returned by toString belongs to the caller.
    delete setting;
  }
  EXPECT_EQ(ConfigHandlerList::handlerOf(CONFIG_HANDLER_DAEMON_PATHS), &JxdSwitches::daemonLinkHandler);
  EXPECT_EQ(ConfigHandlerList::handlerOf(CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE), &JxdSwitches::storageHandler);
}

TEST(JxdConfig, AConfigurationFileNamingTheSwitchesChangesNothing) {
  // Must be a writable array, because mkstemp replaces the X characters with the name it chose.
  char path[] = "/tmp/vexa-jxdconfig-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Each value differs from its default, so a switch that did take its value from the file would
  // be noticed.
  const char text[] =
      "LISTENER_IS_PTHREAD=N\nJXD_FORK=N\nJX_MODE=server\nJXD_SERVER_PATH=/tmp/elsewhere\n"
      "PTC_STORAGE_PATH=/tmp/cache\nPTC_STORAGE_MAX_SIZE=1\nPTC_STORAGE_MAX_RATIO=2\n";
  // Leaves out the terminating NUL, which is not part of the configuration text.
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  JxdConfig config;
  CFParser parser(path, &config);
  parser.parseConfigFile();
  unlink(path);
  EXPECT_TRUE(JxdSwitches::listenerIsPthread);
  EXPECT_TRUE(JxdSwitches::daemonFork);
  EXPECT_EQ(JxdSwitches::mode, nullptr);
  EXPECT_EQ(JxdSwitches::serverPath, nullptr);
  EXPECT_STREQ(JxdSwitches::storagePath, "/var/opt/brannok-vexa/daemon/cache");
  EXPECT_EQ(JxdSwitches::storageMaxSize, 512u);
  EXPECT_EQ(JxdSwitches::storageMaxRatio, 50u);
}

// An error-manager table that shares a name with each of the other two tables.
bool errorManagerFork = true;
char* errorManagerPath = nullptr;
// Unlike the records of the other two tables, these accept a file as source. Which variable
// changes therefore shows which table answered for a shared name.
ConfigSwitchRecord errorManagerSwitches[] = {
    {"JXD_FORK", &errorManagerFork, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    {"PTC_STORAGE_PATH", &errorManagerPath, &ConfigHandler::stringFunctor, CONFIG_FROM_FILE},
    {"LOCALISATION_FILES_DIR", &errorManagerPath, &ConfigHandler::stringFunctor, CONFIG_FROM_FILE},
    CONFIG_TABLE_END,
};
ConfigHandler errorManagerHandler(errorManagerSwitches);

// The result of set tells whether a table knows the name, not whether the value changed: a known
// switch that refuses the source still gives true.
TEST(JxdConfig, AsksStoreThenErrorManagerThenDaemonLink) {
  JxdConfig config(&errorManagerHandler);
  // The store's record comes first and takes no source: nothing changes.
  EXPECT_TRUE(config.set("PTC_STORAGE_PATH", "/tmp/x", CONFIG_SOURCE_FILE));
  EXPECT_EQ(errorManagerPath, nullptr);
  // The error manager's record comes before the daemon link's.
  EXPECT_TRUE(config.set("JXD_FORK", "N", CONFIG_SOURCE_FILE));
  // The search stops at the first table with the name, so the daemon link's own JXD_FORK keeps its
  // value.
  EXPECT_FALSE(errorManagerFork);
  EXPECT_TRUE(JxdSwitches::daemonFork);
  EXPECT_TRUE(config.set("LISTENER_IS_PTHREAD", "N", CONFIG_SOURCE_FILE));
  EXPECT_TRUE(JxdSwitches::listenerIsPthread);
  // No table has this name, the one case here that gives false.
  EXPECT_FALSE(config.set("NO_SUCH_SWITCH", "1", CONFIG_SOURCE_FILE));
  // The shipped defaults may set a record whatever its sources.
  EXPECT_TRUE(config.set("JX_MODE", "legacy", CONFIG_SOURCE_DEFAULTS));
  EXPECT_STREQ(JxdSwitches::mode, "legacy");
  // Puts the mode back to null while the storage path still reads as its default, so later tests
  // start from the initial values.
  JxdSwitches::releaseAll();
  EXPECT_EQ(JxdSwitches::mode, nullptr);
  EXPECT_STREQ(JxdSwitches::storagePath, "/var/opt/brannok-vexa/daemon/cache");
  ConfigHandler(errorManagerSwitches).walkTables();
}

}  // namespace
