/*
 * Counts how often blocks start and asks the interpreter for translation once a block's count has
 * reached the threshold. The counts stand in one array: sets of WAYS entries chosen by address,
 * then a victim set that takes entries pushed out of any of them. Lookups try the address's set,
 * then the victims, and a victim hit moves the entry back into its set. A count can be lost when
 * its victim slot is reused, after which the block starts again from 0.
 */
#include "interpreter/common/ExecutionCountCache.h"

#include "interpreter/common/GenericSubjectInterpreter.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"

namespace {

ExecutionCountCache::Entry entries[ExecutionCountCache::ENTRY_COUNT];
std::uint32_t replacement = ExecutionCountCache::INITIAL_REPLACEMENT_WORD;

constexpr unsigned VICTIM_BASE = ExecutionCountCache::SET_COUNT * ExecutionCountCache::WAYS;

// Relaxed order makes each word's access whole but does not tie an entry's address to its count.
std::uint32_t load(const std::uint32_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
void store(std::uint32_t* word, std::uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

void clearAll() {
  for (ExecutionCountCache::Entry& entry : entries) {
    store(&entry.address, ExecutionCountCache::EMPTY_ADDRESS);
    store(&entry.count, 0);
  }
}

// The cache starts empty, and the code manager drops and marks counts in it.
struct CacheInitialiser {
  CacheInitialiser() {
    clearAll();
    CodeManagerLinks::invalidateExecutionCounts = &ExecutionCountCache::invalidateRange;
    CodeManagerLinks::markForTranslation = &ExecutionCountCache::markForTranslation;
  }
} cacheInitialiser;

// Advances the replacement word and gives the way it picks. The right shift is by 31 - n,
// so this is not a plain rotation.
unsigned nextWay() {
  // With n = 0 the right shift is by 31, still a defined shift. From x = 1, n is 1 and the new
  // word is 2 + 0 + 47 = 49, which picks way 1. The final mask yields 0 to 3, so it has to agree
  // with WAYS.
  std::uint32_t x = load(&replacement);
  unsigned n = x & 31;
  x = ((x << n) | (x >> (31 - n))) + 47;
  store(&replacement, x);
  return x & 3;
}

void copyEntry(ExecutionCountCache::Entry* to, const ExecutionCountCache::Entry* from) {
  store(&to->address, load(&from->address));
  store(&to->count, load(&from->count));
}

ExecutionCountCache::Entry* findInSet(SubjectAddress address) {
  ExecutionCountCache::Entry* set = &entries[ExecutionCountCache::setOf(address) * ExecutionCountCache::WAYS];
  for (unsigned way = 0; way < ExecutionCountCache::WAYS; ++way) {
    if (load(&set[way].address) == address) return &set[way];
  }
  return nullptr;
}

// A hit in the victim set swaps that entry with a randomly chosen way of the address's set.
ExecutionCountCache::Entry* findInVictims(SubjectAddress address) {
  for (unsigned v = 0; v < ExecutionCountCache::WAYS; ++v) {
    ExecutionCountCache::Entry* victim = &entries[VICTIM_BASE + v];
    if (load(&victim->address) != address) continue;
    ExecutionCountCache::Entry* way =
        &entries[ExecutionCountCache::setOf(address) * ExecutionCountCache::WAYS + nextWay()];
    // The way's old entry is saved first because the next copy overwrites it; after the swap
    // neither count is lost.
    ExecutionCountCache::Entry saved{load(&way->address), load(&way->count)};
    copyEntry(way, victim);
    copyEntry(victim, &saved);
    return way;
  }
  return nullptr;
}

// The first empty way, else a random way whose entry moves to the victim set.
ExecutionCountCache::Entry* insertionSlot(SubjectAddress address) {
  ExecutionCountCache::Entry* set = &entries[ExecutionCountCache::setOf(address) * ExecutionCountCache::WAYS];
  for (unsigned way = 0; way < ExecutionCountCache::WAYS; ++way) {
    if (load(&set[way].address) == ExecutionCountCache::EMPTY_ADDRESS) return &set[way];
  }
  unsigned way = nextWay();
  // The victim slot of the same way number is overwritten, and the entry it held is forgotten. The
  // returned way still holds its old address and count, which the caller must replace.
  copyEntry(&entries[VICTIM_BASE + way], &set[way]);
  return &set[way];
}

// The result may still be empty or hold another address; callers compare the address or overwrite
// both words.
ExecutionCountCache::Entry* findOrInsert(SubjectAddress address) {
  if (ExecutionCountCache::Entry* entry = findInSet(address)) return entry;
  if (ExecutionCountCache::Entry* entry = findInVictims(address)) return entry;
  return insertionSlot(address);
}

// Both bounds are inclusive.
void emptyIfInRange(ExecutionCountCache::Entry* entry, SubjectAddress low, SubjectAddress high) {
  std::uint32_t address = load(&entry->address);
  if (address >= low && address <= high) {
    store(&entry->address, ExecutionCountCache::EMPTY_ADDRESS);
    store(&entry->count, 0);
  }
}

}  // namespace

std::uint32_t ExecutionCountCache::getCount(SubjectAddress address) {
  Entry* entry = findInSet(address);
  // Even this query can change the table, since a victim hit swaps entries and advances the
  // replacement word.
  if (entry == nullptr) entry = findInVictims(address);
  return entry == nullptr ? 0 : load(&entry->count);
}

void ExecutionCountCache::countBlockStart(SubjectAddress address, GenericSubjectInterpreter* interpreter) {
  Entry* entry = findOrInsert(address);
  // A new block enters with count 0, so its first start is not counted. With a threshold of 3,
  // starts two to four raise the count to 3 and the fifth asks for translation.
  if (load(&entry->address) != address) {
    store(&entry->address, address);
    store(&entry->count, 0);
    return;
  }
  std::uint32_t count = load(&entry->count);
  // The count stops at the threshold, so it cannot overflow, and a block held back by a suspension
  // asks again at its next start after that ends.
  if (TRANSLATION_THRESHOLD > count) {
    store(&entry->count, count + 1);
  } else if (!translationSuspended && !INTERPRET_ONLY) {
    interpreter->status = GenericSubjectInterpreter::TRANSLATE;
  }
}

void ExecutionCountCache::markForTranslation(SubjectAddress address) {
  Entry* entry = findOrInsert(address);
  store(&entry->address, address);
  // Already past the threshold, so the next counted start goes straight to the translation request
  // while the entry remains cached.
  store(&entry->count, TRANSLATION_THRESHOLD + 2);
}

void ExecutionCountCache::invalidateRange(SubjectAddress low, SubjectAddress high) {
  if (TRANSLATION_THRESHOLD == 0) return;
  // Wide ranges scan the whole array: 0x1000 to 0x8FFC gives 0x7FFC >> 2 = 8191 and comes here.
  if (((high - low) >> 2) > 8190) {
    for (Entry& entry : entries) emptyIfInRange(&entry, low, high);
    return;
  }
  unsigned setLow = setOf(low);
  unsigned setHigh = setOf(high);
  if (setLow <= setHigh) {
    for (unsigned i = setLow * WAYS; i < (setHigh + 1) * WAYS; ++i) emptyIfInRange(&entries[i], low, high);
    // Victims can come from any set, so they are checked whatever the range.
    for (unsigned i = VICTIM_BASE; i < ENTRY_COUNT; ++i) emptyIfInRange(&entries[i], low, high);
  } else {
    // The range's sets wrap past the last one. This loop runs on through the victims, which lie
    // behind the sets, and the next resumes at set 0.
    for (unsigned i = setLow * WAYS; i < ENTRY_COUNT; ++i) emptyIfInRange(&entries[i], low, high);
    for (unsigned i = 0; i < (setHigh + 1) * WAYS; ++i) emptyIfInRange(&entries[i], low, high);
  }
}

ExecutionCountCache::Entry ExecutionCountCache::entryAt(unsigned index) {
  return Entry{load(&entries[index].address), load(&entries[index].count)};
}

std::uint32_t ExecutionCountCache::replacementWord() { return load(&replacement); }

void ExecutionCountCache::resetForTesting() {
  clearAll();
  // Restarting the word makes the sequence of picked ways repeat.
  store(&replacement, INITIAL_REPLACEMENT_WORD);
}
