// The runs of subject code a block was decoded from, and the saved ranges they join.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "irConstructor/Sx86/SubjectCodeLogger.h"

namespace {

typedef SubjectCodeLogger::SubjectCodeBuffer CodeRun;

std::vector<const CodeRun*> runsOf(const SubjectCodeLogger& logger) {
  std::vector<const CodeRun*> runs;
  for (auto* node = logger.runs.head; node != nullptr; node = node->next) runs.push_back(node->item);
  return runs;
}

TEST(SubjectCodeLogger, AdjacentBytesShareARunThatDoublesAsItFills) {
  SubjectCodeLogger logger;
  std::vector<std::uint8_t> code(600);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i * 7);
  // 60 instructions of 5 bytes from 0x1000, then a jump target elsewhere.
  for (std::uint32_t i = 0; i < 60; ++i) logger.append(0x1000 + 5 * i, &code[5 * i], 5);
  logger.append(0x2000, &code[300], 3);
  std::vector<const CodeRun*> runs = runsOf(logger);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]->start, 0x1000u);
  EXPECT_EQ(runs[0]->length, 300u);
  EXPECT_EQ(runs[0]->capacity, 512u) << "256 at creation, doubled once";
  EXPECT_EQ(std::memcmp(runs[0]->data, code.data(), 300), 0);
  EXPECT_EQ(runs[1]->start, 0x2000u);
  EXPECT_EQ(runs[1]->capacity, SubjectCodeLogger::INITIAL_CAPACITY);
  // An instruction one byte past the end of a run starts a new one.
  logger.append(0x2004, &code[303], 1);
  EXPECT_EQ(runsOf(logger).size(), 3u);
  logger.clear();
  EXPECT_TRUE(logger.runs.isEmpty());
}

TEST(SubjectCodeLogger, RunsOutsideTheRangesJoinThemAsCopies) {
  SubjectCodeLogger logger;
  const std::uint8_t saved[4] = {1, 2, 3, 4};
  const std::uint8_t fresh[2] = {9, 8};
  X86ReplayRanges ranges;
  ranges.add(saved, 0x3000, 4);
  logger.append(0x3001, saved + 1, 2);  // inside the saved range
  logger.append(0x4000, fresh, 2);
  logger.addMissingRanges(&ranges);
  ASSERT_EQ(ranges.ranges.size(), 2u);
  EXPECT_EQ(ranges.ranges[1].start, 0x4000u);
  EXPECT_EQ(ranges.ranges[1].length, 2u);
  EXPECT_NE(ranges.ranges[1].bytes, fresh) << "a copy of its own";
  EXPECT_EQ(ranges.ranges[1].bytes[1], 8);
  EXPECT_EQ(ranges.find(0x3003), &ranges.ranges[0]);
  EXPECT_EQ(ranges.find(0x3004), nullptr);

}

// Block tracing's successor choice is always the third argument; the two hooks give their
// argument back.
TEST(SubjectCodeLogger, TheSuccessorChoiceIsTheSecondSuccessor) {
  BasicBlock* const blocks[] = {reinterpret_cast<BasicBlock*>(0x1000), reinterpret_cast<BasicBlock*>(0x2000),
                                reinterpret_cast<BasicBlock*>(0x3000)};
  SubjectCodeLogger* logger = theSubjectCodeLogger;
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->chooseSuccessor(blocks[0], blocks[1], blocks[2]), blocks[2]);
  EXPECT_EQ(logger->chooseSuccessor(blocks[0], blocks[1], nullptr), nullptr);
  EXPECT_EQ(logger->resolve(blocks[0], blocks[1], blocks[2]), blocks[2]);
  EXPECT_EQ(logger->firstHook(blocks[1]), blocks[1]);
  EXPECT_EQ(logger->secondHook(blocks[2]), blocks[2]);
}

}  // namespace
