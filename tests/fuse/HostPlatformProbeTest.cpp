/*
 * Runs configureTargetPlatform on hand-built start stacks and on the real process environment,
 * then checks the globals it sets or the exit it takes. Those globals outlast a test, so a case
 * about a kept or cleared switch sets it first. Fatal paths run in death-test children, which
 * keeps their exits and replaced host memory away from later tests.
 */
#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "SyntheticStartStack.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/Tppc/HostPlatformProbe.h"

// On Linux the auxiliary vector follows the environment's closing null, so this leads to it only
// while it still points at the start-up block.
extern char** environ;

namespace {

using Stack = SyntheticStartStack;

TEST(TargetPlatform, AltiVecAndCacheLineComeFromTheAuxiliaryVector) {
  Stack altivec({"A=1"}, {{Stack::AT_HWCAP_TYPE, 0x10000000}, {Stack::AT_DCACHEBSIZE_TYPE, 128}});
  configureTargetPlatform(altivec.envp());
  EXPECT_TRUE(BE_TARSEL_VMX);
  EXPECT_EQ(targetDataCacheLineSize, 128u);

  // 0xEFFFFFFF has every bit set except 0x10000000, so testing a wrong bit would turn the switch
  // on.
  Stack plain({}, {{Stack::AT_HWCAP_TYPE, 0xEFFFFFFF}, {Stack::AT_DCACHEBSIZE_TYPE, 32}});
  configureTargetPlatform(plain.envp());
  EXPECT_FALSE(BE_TARSEL_VMX);
  EXPECT_EQ(targetDataCacheLineSize, 32u);

  // Without AT_HWCAP the switch keeps its value.
  BE_TARSEL_VMX = true;
  Stack noHwcap({}, {{Stack::AT_DCACHEBSIZE_TYPE, 64}});
  configureTargetPlatform(noHwcap.envp());
  EXPECT_TRUE(BE_TARSEL_VMX);
  // This emulator refuses PR_GET_ENDIAN: the little-endian run mode is not available.
  EXPECT_FALSE(littleEndianModeAvailable);
}

TEST(TargetPlatformDeathTest, CacheLineSizeIsRequired) {
  Stack stack({}, {{Stack::AT_HWCAP_TYPE, 0x10000000}});
  EXPECT_EXIT(configureTargetPlatform(stack.envp()), ::testing::ExitedWithCode(1),
              "Target Data Cache Line Size could not be found\\.");
}

TEST(TargetPlatform, TheRealProcessHasNoFastEndianSwitchAndGoesOn) {
  // Starts true so that the false below must come from the probe.
  fastEndianSwitchAvailable = true;
  configureTargetPlatform(environ);
  EXPECT_FALSE(fastEndianSwitchAvailable);
  EXPECT_NE(targetDataCacheLineSize, 0u);
}

TEST(TargetPlatformDeathTest, LargeHostPagesNeedTheSubPageCall) {
  Stack stack({}, {{Stack::AT_HWCAP_TYPE, 0x10000000}, {Stack::AT_DCACHEBSIZE_TYPE, 128}});
  EXPECT_EXIT(
      {
        RecordingHostMemory host(16);
        host.failWith("subpage", ENOSYS);
        useHostMemoryForTesting(&host);
        configureTargetPlatform(stack.envp());
      },
      ::testing::ExitedWithCode(1), "subpage_prot syscall returned ENOSYS - kernel too old\\?");
}

TEST(TargetPlatform, LargeHostPagesWithTheSubPageCallGoOn) {
  Stack stack({}, {{Stack::AT_HWCAP_TYPE, 0x10000000}, {Stack::AT_DCACHEBSIZE_TYPE, 128}});
  RecordingHostMemory host(16);
  HostMemory* previous = useHostMemoryForTesting(&host);
  configureTargetPlatform(stack.envp());
  // Restored before the ASSERT, which returns on failure, and before the local recorder dies.
  useHostMemoryForTesting(previous);
  ASSERT_EQ(host.named("subpage").size(), 1u);
  EXPECT_EQ(host.named("subpage")[0].length, 0u);
}

}  // namespace
