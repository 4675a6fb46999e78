#pragma once

#include <cstddef>
#include <cstdint>

#include "codeGenerator/Tppc/GroupGenerationRecord.h"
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

// A node of one ExpressionType with at most one word of its own, whose code is its type's.
template <std::uint32_t Type, class Word = std::nullptr_t>
class CodeGeneratorNode : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = Type;
  explicit CodeGeneratorNode(Word word = Word()) : ResultDestination(TYPE, 2, 6), word(word) {}
  void generate() override;
  Word word;
};

// No code: marks a member as reached by the code that follows.
using MemberReachedDest = CodeGeneratorNode<326, GroupMemberRecord*>;
// Leaves for a known block: a translated one directly, an untranslated one through the
// link-word test unless borders are crossed only under lock.
using SuccessorExitDest = CodeGeneratorNode<328, BasicBlock*>;
// No code: the register allocator's start of an exit path, its end, and a plain mark.
using AllocatorSavePointDest = CodeGeneratorNode<331>;
using AllocatorRestorePointDest = CodeGeneratorNode<332>;
using CodeGenDest333 = CodeGeneratorNode<333>;
// Records the start of an Epilogue's code; moves the code emitted since into a buffer of
// its own, rewinding the position.
using EpilogueStartDest = CodeGeneratorNode<336, Epilogue*>;
using EpilogueMoveDest = CodeGeneratorNode<337, Epilogue*>;

template <>
void MemberReachedDest::generate();
template <>
void SuccessorExitDest::generate();
template <>
void AllocatorSavePointDest::generate();
template <>
void AllocatorRestorePointDest::generate();
template <>
void CodeGenDest333::generate();
template <>
void EpilogueStartDest::generate();
template <>
void EpilogueMoveDest::generate();

// A node of class T made in ir's node pages with the given constructor arguments.
template <class T, class... Arguments>
T* makeCodeGeneratorNode(IR* ir, Arguments... arguments) {
  static_assert(sizeof(T) <= sizeof(LargestExpressionType), "the node fits a node slot");
  return constructNode<T>(ir->allocateNode(), arguments...);
}
