/*
 * Checks that the daemon client's links, once connected, reach the configuration front, the
 * timeout switch, the secure-start flag and memory-consistency control. The test changes those
 * globals after connecting and expects the links to follow, so a link must read its source at the
 * time of the call.
 */
#include <gtest/gtest.h>

#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/SecureStart.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "translationController/common/DaemonClientConnection.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorConfig.h"
#include "utilities/common/ScopedLink.h"

namespace {

TEST(DaemonClientConnectionTest, TheLinksReachTheirOwners) {
  ScopedDaemonClientLinks links;
  TranslatorConfig* savedConfig = translatorConfig;
  TranslatorConfig config;
  // Just a number to recognise, with no open descriptor behind it. Taking it leaves -1 in the
  // configuration, so a second take yields -1.
  config.handedOverf = 9;
  translatorConfig = &config;
  auto savedTimeout = FU_PROC_MS_TIMEOUT;
  std::uint8_t savedSecure = secureStart;

  connectDaemonClientLinks();
  EXPECT_EQ(daemonClientLinks.takeHandedOverSocket(), 9);
  EXPECT_EQ(config.handedOverf, -1);
  EXPECT_EQ(daemonClientLinks.takeHandedOverSocket(), -1);  // taken once
  FU_PROC_MS_TIMEOUT = 250;
  EXPECT_EQ(daemonClientLinks.replyTimeoutMs(), 250);
  secureStart = 1;
  EXPECT_TRUE(daemonClientLinks.isSecureStart());
  secureStart = 0;
  EXPECT_FALSE(daemonClientLinks.isSecureStart());
  // The notices reach memory-consistency control, which signals the first thread.
  ScopedLink<decltype(MemoryConsistencyControl::signalThread)> signal(MemoryConsistencyControl::signalThread,
                                                                      [](int, int) { return 0; });
  // Both flags start clear, so the check after the alert can tell that it raised its own flag and
  // not the other.
  MemoryConsistencyControl::highLoadAlertPending = false;
  MemoryConsistencyControl::disableAffinityRequestPending = false;
  DYNAMIC_MEMORY_CONSISTENCY = true;
  daemonClientLinks.notifyOfHighLoadAlert();
  EXPECT_TRUE(MemoryConsistencyControl::highLoadAlertPending);
  EXPECT_FALSE(MemoryConsistencyControl::disableAffinityRequestPending);
  daemonClientLinks.notifyOfDisableAffinityModeRequest();
  EXPECT_TRUE(MemoryConsistencyControl::disableAffinityRequestPending);

  // The configuration is a local object, so the global pointer must leave it before the test
  // returns.
  translatorConfig = savedConfig;
  FU_PROC_MS_TIMEOUT = savedTimeout;
  secureStart = savedSecure;
}

}  // namespace
