#pragma once

#include <cstdint>

class BasicBlock;
class ThreadContext;
class BranchTargetTable;

// The fakes of GlueFakes.S: code addresses, not C++ functions.
extern "C" {
extern const unsigned int fakeRoundTripBlock[];
extern const unsigned int fakeEnableSseBlock[];
extern const unsigned int fakeClobberBlock[];
extern const unsigned int fakeInspectBlock[];
extern const unsigned int fakeChainBlock[];
extern const unsigned int fakeReturnSelfBlock[];
extern const unsigned int fakeCountingBlock[];
extern const unsigned int fakeCallStubBlock[];
extern const unsigned int fakeIndirectExitBlock[];
extern const unsigned int testStub[];

// The pinned registers as a fake block sees or loads them.
struct alignas(16) PinnedImage {
  std::uint64_t gpr[8];     // r24-r31
  std::uint64_t fpr[8];     // f24-f31 (bits)
  std::uint64_t xmmLow[8];  // f16-f23 (bits)
  std::uint32_t vr[8][4];   // v24-v31
};
static_assert(sizeof(PinnedImage) == 320);

// The callee-saved registers around runGlueHarness's call of runGlue.
struct alignas(16) HarnessImage {
  std::uint64_t gpr[18];  // r14-r31
  std::uint64_t fpr[18];  // f14-f31 (bits)
  std::uint64_t cr;
  std::uint64_t callerStack;
  std::uint32_t vr[12][4];  // v20-v31
};
static_assert(sizeof(HarnessImage) == 496);

struct InspectRecord {
  std::uint64_t r1, r2, r13, r3, r4, backChain, contextEax, entries;
};
struct StubRecord {
  std::uint64_t lr, r3, r4, gpr[8], f24;
};
struct LookupArguments {
  std::uint64_t target;
  BranchTargetTable* table;
  std::uint64_t newEax;
};

extern PinnedImage pinnedAtEntry;
extern PinnedImage pinnedToLoad;
extern InspectRecord inspectRecord;
extern BasicBlock* chainTarget;
extern StubRecord stubRecord;
extern LookupArguments lookupArguments;

BasicBlock* runGlueHarness(BasicBlock* block, ThreadContext* context, const HarnessImage* in, HarnessImage* out);
// The core of testStub; the test defines it.
BasicBlock* testStubCore(BasicBlock* block, ThreadContext* context);
}
