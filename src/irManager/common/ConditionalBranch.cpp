/*
 * Starts a conditional branch with null successors and zero addresses and tags, then answers the
 * destination queries straight from its fields, so a destination reads as null until its successor
 * is stored.
 */
#include "irManager/common/ConditionalBranch.h"

ConditionalBranch::ConditionalBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : AbstractBranch(type, dataKind, sizeType),
      successorKind(SUCCESSOR_KIND),
      trueSuccessor(nullptr),
      falseSuccessor(nullptr),
      trueAddress(0),
      falseAddress(0),
      trueTag(0),
      falseTag(0) {}

BasicBlock* ConditionalBranch::getFalseDest() { return falseSuccessor; }

BasicBlock* ConditionalBranch::getTrueDest() { return trueSuccessor; }

SuccessorType ConditionalBranch::getSuccessorType() { return static_cast<SuccessorType>(successorKind); }
