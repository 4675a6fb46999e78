#pragma once

#include <cstdint>

#include "utilities/Tlinux/HostPage.h"

// The owner of an element of a tagged page-sized chunk (TaggedLinkedArray): the chunk's
// first word, found by masking the element's address to its page. Inline: IR nodes find
// their generation context this way many times each.
template <class TagType>
inline TagType taggedChunkOwner(const void* element) {
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(element) & ~(HostPage::size() - 1);
  return *reinterpret_cast<const TagType*>(page);
}
