#pragma once

#include <cstdint>

#include "codeGenerator/common/GroupGenerationRecord.h"
#include "irManager/common/IR.h"
#include "irManager/common/ResultDestination.h"

class BasicBlock;

// The nodes the block drivers append to steer code generation: block exits, labels bound
// and branched to, the marks of exit paths for the register allocator, the pending
// per-block call, and the pair that cuts an exit's code out of a group member. They are
// made in the IR's node pages like every node, take no part in sharing, and their code is
// their generate.

// Compares its operand (a computed target) with immediate 0 and branches to the member's
// entry label when they are equal: a word compare when dataKind is 2, else a doubleword
// compare. The member is marked as branched to.
class MemberTargetBranchDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 325;
  MemberTargetBranchDest(Expression* target, std::uint32_t address, std::uint32_t valueKind,
                         GroupMemberRecord* member);
  void generate() override;
  GroupMemberRecord* member;
};

// No code: marks the member as reached by the code that follows.
class MemberReachedDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 326;
  explicit MemberReachedDest(GroupMemberRecord* member);
  void generate() override;
  GroupMemberRecord* member;
};

// The pending per-block call (a function descriptor), planted keeping the volatile general
// registers. The call does not keep the floating-point and vector registers the calling
// convention lets it change: the node clobbers them.
class CodeGenDest327 : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 327;
  explicit CodeGenDest327(TargetAddress routine);
  void generate() override;
  void fillRegisterConstraints(RegisterConstraints* record) override;
  TargetAddress routine;
};

// Leaves for a known block: a translated one directly, an untranslated one through the
// link-word test unless borders are crossed only under lock.
class SuccessorExitDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 328;
  explicit SuccessorExitDest(BasicBlock* target);
  void generate() override;
  BasicBlock* target;
};

// Branches to the label of immediate 0.
class CodeGenDest329B : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 329;
  explicit CodeGenDest329B(std::uint16_t label);
  void generate() override;
};

// Binds the label of immediate 0 here.
class CodeGenDest330B : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 330;
  explicit CodeGenDest330B(std::uint16_t label);
  void generate() override;
};

// No code: the register allocator's start of an exit path, its end, and a plain mark.
class AllocatorSavePointDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 331;
  AllocatorSavePointDest();
  void generate() override;
};
class AllocatorRestorePointDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 332;
  AllocatorRestorePointDest();
  void generate() override;
};
class CodeGenDest333 : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 333;
  CodeGenDest333();
  void generate() override;
};

// The indirect exit of a computed target (its operand): the inline probe of the exit's
// branch-target table, or the safe-point call when EXIT_SAFE_POINT of exitFlags is set; then
// the jump into the block found.
class HelperCallDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 334;
  HelperCallDest(Expression* target, std::uint8_t exitFlags, TargetAddress table);
  void generate() override;
  std::uint8_t exitFlags;
  TargetAddress table;
};

// Record the start of an Epilogue's code, and move the code emitted since into a buffer of
// its own (rewinding the position).
class EpilogueStartDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 336;
  explicit EpilogueStartDest(Epilogue* epilogue);
  void generate() override;
  Epilogue* epilogue;
};
class EpilogueMoveDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 337;
  explicit EpilogueMoveDest(Epilogue* epilogue);
  void generate() override;
  Epilogue* epilogue;
};

// A node of class T made in ir's node pages with the given constructor arguments.
template <class T, class... Arguments>
T* makeCodeGeneratorNode(IR* ir, Arguments... arguments) {
  static_assert(sizeof(T) <= sizeof(LargestExpressionType), "the node fits a node slot");
  return constructNode<T>(ir->allocateNode(), arguments...);
}
