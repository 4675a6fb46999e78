/*
 * Checks the code manager's configuration table and the ownership of its lock. The table tests
 * compare records with expected rows by order, kind, printed value, permitted sources and bound
 * variable; others set values through the handler and read the variables back. Those variables are
 * shared by the whole process, so a test that changes one has to leave it at its compiled-in
 * value, or the table checks would depend on test order. The last test follows the lock through
 * one acquire and release.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

ConfigHandler& codeManagerHandler() {
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_CODE_MANAGER);
  EXPECT_NE(handler, nullptr);
  return *handler;
}

enum Kind { BOOL, INT, INT64, STRING };

// Bool and integer functors are recognised by the address of their shared instance. A string
// functor is recognised by its dynamic type, because a string record may carry an instance of its
// own, as PTC_STORAGE_PATH does.
Kind kindOf(ConfigHandler::ConfigSwitchFunctor* functor) {
  if (functor == &ConfigHandler::boolFunctor) return BOOL;
  if (functor == &ConfigHandler::intFunctor) return INT;
  if (functor == &ConfigHandler::int64Functor) return INT64;
  EXPECT_NE(dynamic_cast<ConfigHandler::StringConfigSwitchFunctor*>(functor), nullptr);
  return STRING;
}

// The value text of a record as the configuration would print it.
std::string valueOf(const ConfigSwitchRecord& record) {
  // The caller owns the setting that toString returns; its value is copied into the result before
  // the setting is freed.
  std::unique_ptr<ConfigHandler::ConfigSwitchSetting> setting(record.functor->toString(record.name, record.variable));
  return setting->value;
}

TEST(CodeManagerSwitches, TableHoldsTheThirtyTwoRecordsInOrder) {
  struct Row {
    const char* name;
    Kind kind;
    const char* compiledIn;
  };
  // Rows stand in table order, since the loop steps through both together. Integers print as
  // lower-case hex without padding, so 4999 appears as 0x1387, and booleans print as y or n.
  const Row rows[] = {
      {"BOUNDED_TARGET_CODE_STORE", BOOL, "y"},
      {"BB_TARGET_CODE_STORE_ADDRESS", INT, "0x0"},
      {"GB_TARGET_CODE_STORE_ADDRESS", INT, "0x0"},
      {"BB_TARGET_CODE_STORE_SIZE", INT, "0x80"},
      {"GB_TARGET_CODE_STORE_SIZE", INT, "0x40"},
      {"BB_TARGET_CODE_STORE_SLOT_SIZE", INT, "0x40"},
      {"BB_TARGET_CODE_BUFFER_SIZE", INT, "0x14"},
      {"GB_TARGET_CODE_BUFFER_SIZE", INT, "0x400"},
      {"ALLOW_SHARED_CACHE_BUILDS", BOOL, "n"},
      {"ALLOW_SHARED_CACHE_USAGE", BOOL, "n"},
      {"SBCFATAL_INCOMPATIBILITY", BOOL, "n"},
      {"SBC_CACHE_METHOD", INT, "0x0"},
      {"SBC_RESET_COUNTDOWN", BOOL, "y"},
      {"SHOW_SBC_INFO", BOOL, "n"},
      {"SBC_LOG_COMBINED", BOOL, "n"},
      {"SINGLE_PARTITION", BOOL, "y"},
      {"LOCKED_BORDER_CROSSING", BOOL, "n"},
      {"BLOCK_CACHE_SIZE", INT, "0x1387"},
      {"ARMAGEDDON_MODE", INT, "0x0"},
      {"ARMAGEDDON_TRIGGER", INT, "0x7fffffff"},
      {"FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", BOOL, "n"},
      {"FORCE_PARTITIONS_NEVER_VOLATILE_SW", BOOL, "n"},
      {"MAX_VOLATILE_BLOCKSTORE_SIZE", INT64, "0x0"},
      {"VOLATILE_INTERPRETER_ONLY_SW", BOOL, "n"},
      {"PLT_BYPASS_OPTIMISATION", BOOL, "y"},
      {"PLT_IR_OPTIMISATION", BOOL, "y"},
      {"MAP_MSC_REGIONS_ON_DEMAND", BOOL, "n"},
      {"LOAD_BLOCKSTORES_IN_ADVANCE", BOOL, "n"},
      {"PTC_STORAGE_PATH", STRING, "/tmp/brannok-vexa-daemon_sbc"},
      {"PTC_STORAGE_MAX_SIZE", INT, "0x0"},
      {"SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS", BOOL, "n"},
      {"DYNAMIC_LE_MODE", BOOL, "y"},
  };
  const ConfigSwitchRecord* record = codeManagerHandler().table;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stops at the end marker if the table is too short, before the comparisons below use a null
    // name or step past the end.
    ASSERT_NE(record->name, nullptr);
    EXPECT_STREQ(record->name, row.name);
    EXPECT_EQ(kindOf(record->functor), row.kind);
    EXPECT_EQ(valueOf(*record), row.compiledIn);
    const bool fromFileOrEnvironment = std::strcmp(row.name, "DYNAMIC_LE_MODE") == 0;
    // A mask of 3 admits both the file and the environment; 0 admits neither.
    EXPECT_EQ(record->sourcesMask, fromFileOrEnvironment ? 3u : 0u);
    ++record;
  }
  // After the last row the pointer has to rest on the end marker, whose name is null. A surplus
  // record would have a name here.
  EXPECT_EQ(record->name, nullptr) << "more records than expected";
}

// Compares addresses, not values: a record bound to a different variable with the same default
// would pass the table test but fail here.
TEST(CodeManagerSwitches, RecordsOfSwitchesReadElsewhereUseTheirDeclaredVariables) {
  struct Row {
    const char* name;
    const void* variable;
  };
  const Row rows[] = {
      {"DYNAMIC_LE_MODE", &DYNAMIC_LE_MODE},
      {"ALLOW_SHARED_CACHE_BUILDS", &ALLOW_SHARED_CACHE_BUILDS},
      {"FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", &FORCE_PARTITIONS_ALWAYS_VOLATILE_SW},
      {"FORCE_PARTITIONS_NEVER_VOLATILE_SW", &FORCE_PARTITIONS_NEVER_VOLATILE_SW},
      {"SBC_RESET_COUNTDOWN", &SBC_RESET_COUNTDOWN},
      {"LOCKED_BORDER_CROSSING", &LOCKED_BORDER_CROSSING},
      {"BLOCK_CACHE_SIZE", &BLOCK_CACHE_SIZE},
      {"MAP_MSC_REGIONS_ON_DEMAND", &MAP_MSC_REGIONS_ON_DEMAND},
      {"SINGLE_PARTITION", &SINGLE_PARTITION},
      {"LOAD_BLOCKSTORES_IN_ADVANCE", &LOAD_BLOCKSTORES_IN_ADVANCE},
      {"MAX_VOLATILE_BLOCKSTORE_SIZE", &MAX_VOLATILE_BLOCKSTORE_SIZE},
      {"PTC_STORAGE_PATH", &codeManagerStoragePath},
      {"PTC_STORAGE_MAX_SIZE", &codeManagerStorageMaxSize},
  };
  for (const Row& row : rows) {
    ConfigSwitchRecord* record = codeManagerHandler().find(row.name);
    ASSERT_NE(record, nullptr) << row.name;
    EXPECT_EQ(record->variable, row.variable) << row.name;
  }
}

TEST(CodeManagerSwitches, StoragePathFunctorIsBuiltWithTheCompiledInText) {
  ConfigSwitchRecord* record = codeManagerHandler().find("PTC_STORAGE_PATH");
  ASSERT_NE(record, nullptr);
  auto* functor = dynamic_cast<ConfigHandler::StringConfigSwitchFunctor*>(record->functor);
  ASSERT_NE(functor, nullptr);
  // The record needs its own functor because the default text is held in the functor.
  EXPECT_NE(functor, &ConfigHandler::stringFunctor);
  ASSERT_NE(functor->defaultText, nullptr);
  EXPECT_STREQ(functor->defaultText, "/tmp/brannok-vexa-daemon_sbc");
  // Pointer equality: the variable points at the functor's own text, not at a copy, as long as no
  // other path is set.
  EXPECT_EQ(codeManagerStoragePath, functor->defaultText);
}

TEST(CodeManagerSwitches, StoragePairIsApartFromTheDaemonLinks) {
  ConfigHandler& handler = codeManagerHandler();
  // The defaults source is accepted although the sources mask of both records is 0.
  EXPECT_EQ(handler.set("PTC_STORAGE_PATH", "/srv/caches", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
  EXPECT_EQ(handler.set("PTC_STORAGE_MAX_SIZE", "77", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
  EXPECT_STREQ(codeManagerStoragePath, "/srv/caches");
  EXPECT_EQ(codeManagerStorageMaxSize, 77u);
  // The daemon has a path and size of its own, which keep their values after both sets above.
  EXPECT_STREQ(JxdSwitches::storagePath, "/var/opt/brannok-vexa/daemon/cache");
  EXPECT_EQ(JxdSwitches::storageMaxSize, 512u);

  handler.walkTables();  // back to the compiled-in text
  // Put back by hand to the 0x0 that the table test expects.
  codeManagerStorageMaxSize = 0;
  EXPECT_STREQ(codeManagerStoragePath, "/tmp/brannok-vexa-daemon_sbc");
}

TEST(CodeManagerSwitches, OnlyDynamicLittleEndianModeComesFromTheFileOrTheEnvironment) {
  ConfigHandler& handler = codeManagerHandler();
  EXPECT_EQ(handler.set("DYNAMIC_LE_MODE", "N", CONFIG_SOURCE_ENVIRONMENT), CONFIG_HANDLED);
  EXPECT_FALSE(DYNAMIC_LE_MODE);
  // Besides testing the file source, this returns the switch to its compiled-in value.
  EXPECT_EQ(handler.set("DYNAMIC_LE_MODE", "Y", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_TRUE(DYNAMIC_LE_MODE);
  // The result is CONFIG_HANDLED even though the file may not set this switch, so only the
  // unchanged variable shows that the value was ignored.
  EXPECT_EQ(handler.set("SINGLE_PARTITION", "N", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_TRUE(SINGLE_PARTITION);
}

TEST(CodeManagerLock, IsHeldByItsHolderOnly) {
  BaseThreadContext holder;
  holder.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  BaseThreadContext other;
  // Any id different from the holder's will do. Both contexts are queried from the same running
  // thread, so the answer has to come from the context passed in.
  other.threadId = holder.threadId + 1;
  EXPECT_FALSE(isCodeManagerLockHeldBy(&holder));
  EXPECT_FALSE(isCodeManagerLockHeldBy(&other));
  acquireCodeManagerLock(&holder);
  EXPECT_TRUE(isCodeManagerLockHeldBy(&holder));
  EXPECT_FALSE(isCodeManagerLockHeldBy(&other));
  // Release goes through the general static-lock function and takes the same context that acquired
  // the lock.
  releaseStaticLock(&codeManagerLock, &holder);
  EXPECT_FALSE(isCodeManagerLockHeldBy(&holder));
}

}  // namespace
