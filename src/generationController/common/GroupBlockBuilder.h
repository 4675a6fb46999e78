#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "irConstructor/Sx86/SubjectCodeLogger.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class BasicBlock;
class BlockStore;
class GenController;
class AbstractTargetCodeStore;
class IR;
class ThreadContext;
struct GroupGenerationRecord;
struct TargetCodeBuffer;

// One bit per subject register identity (306 of them, ten words; the last word uses its
// low 18 bits).
struct SubjectRegisterSet {
  static constexpr std::uint32_t WORDS = 10;
  static constexpr std::uint32_t LAST_WORD_MASK = (1u << 18) - 1;

  static SubjectRegisterSet allLive();
  bool contains(std::uint32_t id) const { return (words[id / 32] >> (id % 32) & 1) != 0; }
  void add(std::uint32_t id) { words[id / 32] |= 1u << (id % 32); }
  // Equal on the registers that exist.
  bool sameAs(const SubjectRegisterSet& other) const;
  SubjectRegisterSet operator|(const SubjectRegisterSet& other) const;
  SubjectRegisterSet operator&(const SubjectRegisterSet& other) const;
  SubjectRegisterSet operator~() const;

  std::uint32_t words[WORDS] = {};
};

// What decoding a block tells group-block selection: its successors (either may be null;
// no first successor means the block ends in a computed jump), the registers it reads
// before writing them (gen), those it writes (kill), and whether its IR kept deferred nodes.
struct MemberScan {
  BasicBlock* firstSuccessor = nullptr;
  BasicBlock* secondSuccessor = nullptr;
  SubjectRegisterSet gen;
  SubjectRegisterSet kill;
  bool deferred = false;
};

// The record of one member, exit or computed-jump target that is no member.
struct BBInfo {
  // Bits of flags.
  static constexpr std::uint64_t PLACED = 1ull << 31;
  static constexpr std::uint64_t MEMBER = 1ull << 30;
  static constexpr std::uint64_t TERMINAL = 1ull << 29;
  static constexpr std::uint64_t LINKED = 1ull << 28;
  static constexpr std::uint64_t FIRST_PREFERRED = 1ull << 27;
  static constexpr std::uint64_t DEFERRED_NODES = 1ull << 26;

  bool has(std::uint64_t flag) const { return (flags & flag) != 0; }

  BBInfo* worklistLink = nullptr;
  bool queued = false;
  // A member ending in a computed jump: the records of its hard-coded targets, hottest first.
  std::vector<BBInfo*> computedTargets;
  BasicBlock* block = nullptr;
  BBInfo* firstSuccessor = nullptr;
  BBInfo* secondSuccessor = nullptr;
  SubjectRegisterSet liveIn;
  // The members whose first or second successor this record is.
  std::vector<BBInfo*> predecessors;
  std::uint16_t label = 0;
  SubjectRegisterSet gen;
  SubjectRegisterSet kill;
  std::uint64_t flags = 0;
  BBInfo* preferredSuccessor = nullptr;
};

// One member or distinct exit, under its address in the builder's map.
struct SubjectCodeBlock {
  std::uint32_t address = 0;
  X86CompatibilityTag tag;
  BBInfo* info = nullptr;
  // The next record with the same address (new records go to the front).
  SubjectCodeBlock* next = nullptr;
};

// The exit of a member that gets a list of the register writes no successor reads: the
// exit's index and the successor whose live-in set decides.
struct DeadRegisterList {
  std::uint32_t exit;
  const BBInfo* successor;
};

// Chooses the members of one group block from its trigger block (the hot block and the hot
// blocks it reaches, depth first, the hotter successor first), and works out which
// subject registers are live at each member's entry. One builder serves one attempt; the
// records it hands out die with it.
class GroupBlockBuilder {
 public:
  // Decodes a block for selection (the generation controller's decoding, replaced by tests).
  using Scanner = void (*)(GroupBlockBuilder* builder, BasicBlock* block, MemberScan* scan);
  static Scanner scanMember;

  GroupBlockBuilder(BlockStore* store, ThreadContext* context, GenController* controller);
  GroupBlockBuilder(const GroupBlockBuilder&) = delete;
  GroupBlockBuilder& operator=(const GroupBlockBuilder&) = delete;

  // Adds the trigger and everything reachable from it that qualifies, up to limit members;
  // true when a member was added.
  bool selectMembers(BasicBlock* trigger, std::uint32_t limit);
  // Makes the block a member and explores its successors.
  BBInfo* addMember(BasicBlock* block);
  // The record standing for a successor: an existing member, a new member or an exit.
  BBInfo* successorInfo(BasicBlock* block);
  // The worklist pass to a fixed point.
  void computeLiveness();
  // Every member and exit live-in set all ones (no dead-code elimination).
  void makeAllLive();
  // The registers live at the member's exit (live-in of its successors), and the exits that
  // get dead-register lists, under the partial dead-code switches in the options.
  bool liveOut(const BBInfo* member, SubjectRegisterSet* live) const;
  std::vector<DeadRegisterList> deadRegisterLists(const BBInfo* member) const;
  // True when the member's code is generated (it is not linked to an earlier group block).
  static bool memberNeedsCode(const SubjectCodeBlock* member);
  // During the generation of a member whose IR is built: the final writes no successor
  // reads are dropped (a member ending in a computed jump keeps them all), then the writes
  // each listed exit's successor does not read go to that exit's dead-on-exit list of the
  // traversal ordering.
  void markDeadRegisters(const BBInfo* member, IR* ir);

  // Generates the members one after another into the group-block code store of the
  // partition, places the epilogues after them, commits the code and rewires the members;
  // false with failureCode set, every member not yet recorded then leading to the
  // group-block trigger.
  bool generate(ThreadContext* thread);
  // The epilogues of the group, in the order they were made, after the members: each
  // label bound where its code lands, the labels inside its code moved with it.
  static void appendEpilogues(TargetCodeBuffer* buffer, GroupGenerationRecord* group);
  // The failure of the last group block that failed for code space or branch reach; 0
  // after a commit or a granted fresh region.
  static std::uint32_t mostRecentFailure;
  // The group-block trigger stub (wired at start-up): where blocks lead that reach the
  // group-block core on their next execution.
  static TargetCode triggerStub;
  // The full barrier of a commit between the members' records and their publication
  // (replaced by tests that watch the order).
  static void (*commitBarrier)();

  // Whether a block may join as a member other than the trigger.
  bool isCandidate(const BasicBlock* block) const;

  BBInfo* entry = nullptr;
  ThreadContext* context;
  GenController* controller;
  BlockStore* blockStore;
  std::vector<SubjectCodeBlock*> members;
  std::vector<SubjectCodeBlock*> exits;
  std::uint32_t memberCount = 0;
  std::uint32_t memberLimit = 0;
  std::uint32_t failureCode = 0;
  std::int32_t failureMember = -1;
  std::uint32_t revision = 0xffffffffu;
  std::vector<SubjectCodeBlock*> pathStack;
  // The subject code decoding read for this group block.
  X86ReplayRanges collector;
  // The member being generated.
  BBInfo* currentMember = nullptr;

 private:
  // A code-space failure, (0x81, 2) after an earlier one, taken when there is none yet.
  void noteCodeSpaceFailure();
  // Where a failed attempt leaves the blocks: not recorded ones lead to the trigger stub.
  void abandon(AbstractTargetCodeStore* store);
  BBInfo* newInfo(BasicBlock* block, std::uint64_t flags);
  SubjectCodeBlock* newCodeBlock(BBInfo* info);
  void enterInMap(SubjectCodeBlock* record);
  void appendToWorklist(BBInfo* info);
  BBInfo* takeFromWorklist();
  void exploreComputedTargets(BBInfo* member);

  std::deque<BBInfo> infoPool;
  std::deque<SubjectCodeBlock> codeBlockPool;
  std::unordered_map<std::uint32_t, SubjectCodeBlock*> addressMap;
  BBInfo* worklistHead = nullptr;
  BBInfo* worklistTail = nullptr;
};

// The limits of the attempts of one group-block translation: they only shrink.
struct GroupBlockLimits {
  std::uint32_t members;
  std::uint32_t instructions;
};

// After a failed attempt: true to retry with the same members (a fresh code region was
// granted), false after shrinking the limits. A single member halves the instruction limit
// and marks the trigger; unknown failures are internal errors.
bool reactToGroupBlockFailure(std::uint32_t failure, std::int32_t failedMember, std::uint32_t memberCount,
                              BasicBlock* trigger, GroupBlockLimits* limits, bool (*addFreshRegion)(BlockStore*),
                              BlockStore* store);
