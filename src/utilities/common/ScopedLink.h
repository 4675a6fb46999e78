#pragma once

// Links tables: a call that has to go up a floor, or that a test replaces, goes through
// an entry of its subsystem's links table (a namespace of function pointers, each with its
// production default); owners above fill in their entries at start-up. A test replaces an
// entry for one scope with ScopedLink, which gives the entry its previous value back when
// the scope ends.

template <typename Entry>
struct LinkEntryType {
  using type = Entry;
};

template <typename Entry>
class ScopedLink {
 public:
  ScopedLink(Entry& entry, typename LinkEntryType<Entry>::type replacement) : entry(entry), saved(entry) {
    entry = replacement;
  }
  ~ScopedLink() { entry = saved; }
  ScopedLink(const ScopedLink&) = delete;
  ScopedLink& operator=(const ScopedLink&) = delete;

 private:
  Entry& entry;
  Entry saved;
};
