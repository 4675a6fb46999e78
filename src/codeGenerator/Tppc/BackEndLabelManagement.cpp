/*
 * Hands code addresses to numbered labels and turns references to them into finished machine
 * words. Branches are emitted with an empty displacement and a relocation naming their site and
 * label; once the code is planted, S_link walks the relocations, fills the words in and resets the
 * label state. Branches out of reach go through far stubs planted at the current position. patchUp
 * instead rewrites a single site for a known target, though its trampoline again leans on a label
 * that S_link resolves.
 */
#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/CodeWriteViews.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// Tests a signed byte displacement against a field of that many bits: 16 bits take -32768 to
// 32767, so 0x7FFC fits and 0x8000 does not.
bool reaches(std::int64_t displacement, int bits) {
  return displacement >= -(std::int64_t{1} << (bits - 1)) && displacement < (std::int64_t{1} << (bits - 1));
}

// Where to write the word at a site: in a code region's write view, or in place for code
// generated aside.
std::uint32_t* wordAt(TargetAddress address) {
  return CodeWriteViews::writable(reinterpret_cast<std::uint32_t*>(address));
}

}  // namespace

// The first binding wins; binding the label again changes nothing. Address 0 stands for the
// current position.
void BackEnd::bindLabel(std::uint16_t label, TargetAddress address) {
  if (labels.lookup(label) != nullptr) return;
  labels.add(label, address != 0 ? address : getCurrentPosition());
}

// Gives 0 for a label not bound yet, so 0 cannot serve as a real label address.
TargetAddress BackEnd::labelAddress(std::uint16_t label) const {
  const std::uint64_t* address = labels.lookup(label);
  return address != nullptr ? *address : 0;
}

// The list owns the entry until resetLabelState deletes it.
void BackEnd::addRelocation(TargetAddress site, std::uint16_t label, std::int32_t type) {
  relocations.append(new BaseLinkTableEntry{type, label, site});
}

void BackEnd::plantBranchToLabel(std::uint16_t label) {
  // Recorded before the emit, while the current position is still the branch's own address.
  addBranchRelocation(getCurrentPosition(), label);
  emit(ppcB(0));
}

void BackEnd::plantBranchToNextInstruction() {
  const std::uint16_t next = newLabel();
  plantBranchToLabel(next);
  bindLabel(next);
}

// Reaches any 64-bit address, at the cost of r11 and CTR, which must hold nothing live at the
// branch.
void BackEnd::plantFarStub(TargetAddress target) {
  loadImmediate64(R11, target);
  emit(ppcMtctr(R11));
  emit(ppcBctr());
}

// Keeps the first failure: a record whose status is already set stays as it is, and a null record
// is passed over.
void BackEnd::recordLinkFailure(GenerationStatus* record) {
  if (record == nullptr || record->status != 0) return;
  record->status = LINK_FAILURE_STATUS;
  record->detail = -1;
}

void BackEnd::S_link(GenerationStatus* record) {
  if (currentSection->ok) {
    for (LiteListNode<BaseLinkTableEntry*>* node = relocations.head; node != nullptr; node = node->next) {
      const BaseLinkTableEntry& entry = *node->item;
      const TargetAddress target = labelAddress(entry.label);
      const TargetAddress site = entry.site;
      const std::int64_t displacement = static_cast<std::int64_t>(target - site);
      switch (entry.type) {
        case BaseLinkTableEntry::BRANCH:
        case BaseLinkTableEntry::CONDITIONAL_BRANCH: {
          const bool conditional = entry.type == BaseLinkTableEntry::CONDITIONAL_BRANCH;
          const int bits = conditional ? 16 : 26;
          // The masks spare the opcode and the two low flag bits. The displacement is ORed in,
          // which works only because the field was emitted as zero.
          const std::uint32_t mask = conditional ? 0xFFFCu : 0x03FFFFFCu;
          if (reaches(displacement, bits)) {
            *wordAt(site) |= static_cast<std::uint32_t>(displacement) & mask;
            break;
          }
          // Through a far stub after the block.
          const TargetAddress stub = getCurrentPosition();
          // Measured before the stub is planted, since planting moves the current position on.
          // Each far branch gets a stub of its own.
          const std::int64_t toStub = static_cast<std::int64_t>(stub - site);
          if (!reaches(toStub, bits)) {
            recordLinkFailure(record);
            if (conditional) break;
          }
          plantFarStub(target);
          *wordAt(site) |= static_cast<std::uint32_t>(toStub) & mask;
          break;
        }
        case BaseLinkTableEntry::ADDRESS:
          *CodeWriteViews::writable(reinterpret_cast<std::uint64_t*>(site)) = target;
          break;
        case BaseLinkTableEntry::ADDRESS_LOAD: {
          // The load overwrites the first words of the placeholder; the others stay nop.
          // (The position goes back directly: it may be the region's very end.)
          std::uint32_t* resume = currentSection->current;
          setCurrentPosition(site);
          // The placeholder's first word carries the destination register in its low half, read as
          // a signed 16-bit number; it must be read before the load overwrites it.
          loadImmediate64(static_cast<TRegID>(static_cast<std::int16_t>(*wordAt(site) & 0xFFFF)), target);
          currentSection->current = resume;
          break;
        }
        default:
          reportInternalError("Unhandled relocation type %d", entry.type);
      }
    }
  }
  // Runs even when the section is not ok, so no label or relocation carries over into the next
  // block.
  resetLabelState();
}

// Follows code that moved by delta. A label may be bound just past the last word, so high counts
// for labels but not for sites: with 0x1000 to 0x1040 and a delta of 0x20, a label at 0x1040 goes
// to 0x1060 while a site at 0x1040 stays.
void BackEnd::relocateLabelsInRange(TargetAddress low, TargetAddress high, std::int64_t delta) {
  for (std::uint32_t bucket = 0; bucket < labels.bucketCount; ++bucket) {
    for (auto* entry = labels.buckets[bucket]; entry != nullptr; entry = entry->next) {
      if (entry->item >= low && entry->item <= high) entry->item += static_cast<std::uint64_t>(delta);
    }
  }
  for (LiteListNode<BaseLinkTableEntry*>* node = relocations.head; node != nullptr; node = node->next) {
    if (node->item->site >= low && node->item->site < high) node->item->site += static_cast<std::uint64_t>(delta);
  }
  for (LiteListNode<UnreversedRegion>* node = unreversedRegions.head; node != nullptr; node = node->next) {
    // The start alone decides; the end moves with it, so the region keeps its length.
    if (node->item.start >= low && node->item.start < high) {
      node->item.start += static_cast<std::uint64_t>(delta);
      node->item.end += static_cast<std::uint64_t>(delta);
    }
  }
}

void BackEnd::patchUp(TargetAddress site, PatchType type, TargetAddress target, GenerationStatus* record) {
  std::uint32_t& word = *wordAt(site);
  const std::int64_t displacement = static_cast<std::int64_t>(target - site);
  switch (type) {
    case PATCH_LOW_HALF:
      // Takes the low 16 bits of the absolute target, not of the displacement.
      word = (word & 0xFFFF0000u) | (target & 0xFFFF);
      return;
    case PATCH_BRANCH:
      if (!reaches(displacement, 24)) {
        reportInternalError("Reached a section of a function which has not yet been implemented.");
      }
      // Clears the old displacement first, unlike S_link, so a site that was already patched can
      // be patched again.
      word = (word & 0xFC000003u) | (static_cast<std::uint32_t>(displacement) & 0x03FFFFFCu);
      return;
    case PATCH_CONDITIONAL_BRANCH: {
      if (reaches(displacement, 16)) {
        word = (word & 0xFFFF0003u) | (static_cast<std::uint32_t>(displacement) & 0xFFFCu);
        return;
      }
      // A trampoline here, jumped over by straight-line code.
      const TargetAddress trampoline = getCurrentPosition();
      const std::uint16_t after = newLabel();
      plantBranchToLabel(after);
      plantFarStub(target);
      bindLabel(after);
      // The first word at the trampoline is the jump over it, so the far stub starts 4 bytes
      // further on.
      const std::int64_t toTrampoline = static_cast<std::int64_t>(trampoline + 4 - site);
      if (!reaches(toTrampoline, 16)) {
        // Out of reach of the branch: the attempt fails as a link failure does.
        recordLinkFailure(record);
        return;
      }
      word = (word & 0xFFFF0003u) | (static_cast<std::uint32_t>(toTrampoline) & 0xFFFCu);
      return;
    }
    default:
      reportInternalError("Reached default case.");
  }
}

void BackEnd::resetLabelState() {
  // Label numbers start over here, so one handed out earlier must not be used afterwards.
  labelCounter = 0;
  labels.clear();
  for (LiteListNode<BaseLinkTableEntry*>* node = relocations.head; node != nullptr; node = node->next) {
    delete node->item;
  }
  relocations.clear();
}
