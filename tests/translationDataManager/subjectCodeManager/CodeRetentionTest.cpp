#include <gtest/gtest.h>

#include <vector>

#include "translationDataManager/common/CodeRetention.h"

namespace {

std::vector<int> released;

void recordRelease(void* object) { released.push_back(*static_cast<int*>(object)); }

TEST(CodeRetentionTest, WhatAFlushKeepsGoesOnlyOnceNoHandlerRunsAndOnlyWhereTheThreadMayRestart) {
  int first = 1;
  int second = 2;
  released.clear();
  // Without a handler nothing is kept: the flush releases at once.
  EXPECT_FALSE(keepWhileHandlersRun(&recordRelease, &first));
  EXPECT_EQ(keptReleases(), 0u);

  // A handler returned into the code it interrupted (from a host signal) releases nothing;
  // the next system call end does.
  enterSubjectHandler();
  EXPECT_TRUE(keepWhileHandlersRun(&recordRelease, &first));
  EXPECT_FALSE(leaveSubjectHandler(false));
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(keptReleases(), 1u);
  EXPECT_TRUE(releaseKeptCode());
  EXPECT_EQ(released, std::vector<int>{1});
  EXPECT_FALSE(releaseKeptCode());

  // While any handler runs, a system call end keeps what it has; the last handler's return
  // from a safe point releases it.
  enterSubjectHandler();
  EXPECT_TRUE(keepWhileHandlersRun(&recordRelease, &second));
  EXPECT_FALSE(releaseKeptCode());
  EXPECT_EQ(runningSubjectHandlers(), 1u);
  EXPECT_TRUE(leaveSubjectHandler(true));
  EXPECT_EQ(released, (std::vector<int>{1, 2}));
  EXPECT_EQ(runningSubjectHandlers(), 0u);
  EXPECT_EQ(keptReleases(), 0u);
}

}  // namespace
