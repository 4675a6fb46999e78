#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "irManager/common/IR.h"

// What a rewrite must leave behind, checked after every rewrite of the lowering tests: every
// node's use count equals the references that hold it (an operand place of a live node, the
// load/store array of a rooted node, or one of the roots the test holds itself), and no node
// of an x86 vector class that a rewrite lowers is still live.
::testing::AssertionResult useCountsAreConsistent(IR* ir, const std::vector<AbstractOperation*>& roots);
::testing::AssertionResult noLoweredClassSurvives(IR* ir);
