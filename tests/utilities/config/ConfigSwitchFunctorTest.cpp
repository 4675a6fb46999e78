/*
 * Checks each kind of switch functor directly, without a handler or tables. A functor's set turns
 * text into a value stored through an untyped pointer and reports whether it took the text, while
 * toString returns a newly made setting with name, kind letter and value, which the tests own
 * through a unique_ptr. Most tests run a table of texts against a variable preset to a value that
 * would reveal a missing write. String functors also own the copies they store, so their tests
 * follow a variable through set and release.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/config/ConfigHandler.h"

namespace {

using Setting = std::unique_ptr<ConfigHandler::ConfigSwitchSetting>;

struct BoolCase {
  const char* text;
  bool stored;
  int result;
};

TEST(BoolConfigSwitchFunctor, OnlyTheFirstLetterCounts) {
  const BoolCase cases[] = {
      {"yes", true, 1}, {"Yellow", true, 1}, {"y", true, 1},   {"Y", true, 1},      {"N", false, 1},
      {"no", false, 1}, {"", false, -1},     {"1", false, -1}, {"true", false, -1},
  };
  for (const BoolCase& c : cases) {
    // Starting from the opposite value proves that set writes even when it rejects: for "1" the
    // variable goes from true to false although the result is -1.
    bool variable = !c.stored;
    EXPECT_EQ(ConfigHandler::boolFunctor.set(c.text, &variable), c.result) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
}

TEST(BoolConfigSwitchFunctor, ShowsKindAndLetter) {
  bool on = true, off = false;
  Setting a(ConfigHandler::boolFunctor.toString("SW", &on));
  Setting b(ConfigHandler::boolFunctor.toString("SW", &off));
  EXPECT_STREQ(a->name, "SW");
  EXPECT_STREQ(a->kind, "B");
  EXPECT_STREQ(a->value, "y");
  EXPECT_STREQ(b->value, "n");
}

struct NumberCase {
  const char* text;
  // Wide enough for the 64-bit functor; the 32-bit tests list negative numbers by their unsigned
  // pattern, so -5 is 0xfffffffb.
  std::uint64_t stored;
};

TEST(IntConfigSwitchFunctor, StoresLowThirtyTwoBitsOfAnyBase) {
  // The prefix picks the base, so "020" is octal 16. "0x123456789" needs 33 bits and loses its
  // leading 1, leaving 0x23456789. Parsing stops at the first character that does not fit: "12xyz"
  // gives 12, and "abc" gives 0 yet still counts as handled.
  const NumberCase cases[] = {
      {"0x10", 16},  {"16", 16}, {"020", 16}, {"-1", 4294967295u}, {"abc", 0}, {"0x123456789", 0x23456789},
      {"12xyz", 12},
  };
  for (const NumberCase& c : cases) {
    std::uint32_t variable = 7;
    EXPECT_EQ(ConfigHandler::intFunctor.set(c.text, &variable), CONFIG_HANDLED) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
  std::uint32_t value = 0x2a;
  Setting shown(ConfigHandler::intFunctor.toString("N", &value));
  EXPECT_STREQ(shown->kind, "I");
  EXPECT_STREQ(shown->value, "0x2a");
}

TEST(Int64ConfigSwitchFunctor, KeepsAllSixtyFourBits) {
  const NumberCase cases[] = {{"0x123456789", 0x123456789ULL}, {"-1", ~0ULL}, {"abc", 0}, {"020", 16}};
  for (const NumberCase& c : cases) {
    std::uint64_t variable = 7;
    EXPECT_EQ(ConfigHandler::int64Functor.set(c.text, &variable), CONFIG_HANDLED) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
  // At most sixteen characters are shown.
  std::uint64_t wide = 0x123456789abcdef0ULL;
  Setting shown(ConfigHandler::int64Functor.toString("N", &wide));
  // The full text, "0x" and sixteen digits, would be 18 characters, so the final "f0" is dropped
  // and the shown text no longer reads back as the stored value.
  EXPECT_STREQ(shown->value, "0x123456789abcde");
}

TEST(ConstrainedIntConfigSwitchFunctor, CapsAtTheMaximumAsASignedNumber) {
  ConfigHandler::ConstrainedIntConfigSwitchFunctor functor(100);
  // There is a cap but no lower limit. 0x7fffffff is the largest positive number and becomes 100,
  // while 0x80000000 is negative as a signed 32-bit number, so it counts as below 100 and is
  // stored unchanged, as is -5.
  const NumberCase cases[] = {{"50", 50},          {"100", 100},        {"101", 100},
                              {"0x7fffffff", 100}, {"-5", 0xfffffffbu}, {"0x80000000", 0x80000000u}};
  for (const NumberCase& c : cases) {
    std::uint32_t variable = 7;
    EXPECT_EQ(functor.set(c.text, &variable), CONFIG_HANDLED) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
}

TEST(SubjectAddressConfigSwitchFunctor, TakesTheLowThirtyTwoBits) {
  // Eight hex digits fit into 32 bits, so "0x1234567890" keeps 34567890 and loses the leading 12.
  const NumberCase cases[] = {{"0x1234567890", 0x34567890}, {"0x8048000", 0x8048000}, {"junk", 0}};
  for (const NumberCase& c : cases) {
    std::uint32_t variable = 7;
    EXPECT_EQ(ConfigHandler::subjectAddressFunctor.set(c.text, &variable), CONFIG_HANDLED) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
  std::uint32_t address = 0x8048000;
  Setting shown(ConfigHandler::subjectAddressFunctor.toString("A", &address));
  EXPECT_STREQ(shown->kind, "J");
  EXPECT_STREQ(shown->value, "0x8048000");
}

TEST(FloatConfigSwitchFunctor, ParsesWithStrtof) {
  float variable = 0;
  EXPECT_EQ(ConfigHandler::floatFunctor.set("0.25", &variable), CONFIG_HANDLED);
  EXPECT_FLOAT_EQ(variable, 0.25f);
  // Text without a number is not rejected: it overwrites the earlier 0.25 with 0.
  EXPECT_EQ(ConfigHandler::floatFunctor.set("x", &variable), CONFIG_HANDLED);
  EXPECT_FLOAT_EQ(variable, 0.0f);
  variable = 1.5f;
  Setting shown(ConfigHandler::floatFunctor.toString("F", &variable));
  EXPECT_STREQ(shown->kind, "F");
  EXPECT_STREQ(shown->value, "1.5");
}

TEST(StringConfigSwitchFunctor, CopiesReplacesAndReleasesToTheDefault) {
  static const char defaultText[] = "/var/default";
  ConfigHandler::StringConfigSwitchFunctor functor(defaultText);
  // Starts at the default array itself, which is not heap memory, so the first set must replace
  // the pointer without freeing it.
  char* variable = const_cast<char*>(defaultText);

  EXPECT_EQ(functor.set("first", &variable), CONFIG_HANDLED);
  EXPECT_STREQ(variable, "first");
  EXPECT_NE(variable, defaultText);
  // The second set frees the first copy (the memory checker of a sanitised build sees it).
  EXPECT_EQ(functor.set("second", &variable), CONFIG_HANDLED);
  EXPECT_STREQ(variable, "second");
  // Setting the variable to its own text keeps it valid.
  EXPECT_EQ(functor.set(variable, &variable), CONFIG_HANDLED);
  EXPECT_STREQ(variable, "second");

  functor.release(&variable);
  EXPECT_EQ(variable, defaultText);
  // Releasing again must not free the default text.
  functor.release(&variable);
  EXPECT_EQ(variable, defaultText);
  EXPECT_STREQ(defaultText, "/var/default");

  // A null text is stored as a null pointer and does not bring the default back; toString shows it
  // as empty text.
  EXPECT_EQ(functor.set(nullptr, &variable), CONFIG_HANDLED);
  EXPECT_EQ(variable, nullptr);
  Setting shown(functor.toString("S", &variable));
  EXPECT_STREQ(shown->kind, "S");
  EXPECT_STREQ(shown->value, "");
}

TEST(StringConfigSwitchFunctor, SharedInstanceStartsFromNull) {
  char* variable = nullptr;
  EXPECT_EQ(ConfigHandler::stringFunctor.set("text", &variable), CONFIG_HANDLED);
  EXPECT_STREQ(variable, "text");
  // This functor's default is null, so release frees the copy and leaves a null pointer.
  ConfigHandler::stringFunctor.release(&variable);
  EXPECT_EQ(variable, nullptr);
}

// The functor gets no length, so the entry with a null name ends the list. "64BIT" is also the
// beginning of "64BIT_PLUS", so names have to be compared whole.
const ConfigHandler::EnumEntry precisionEntries[] = {{"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};

TEST(EnumConfigSwitchFunctor, MatchesExactlyAndLeavesTheVariableOnAMiss) {
  ConfigHandler::EnumConfigSwitchFunctor functor(precisionEntries);
  struct Case {
    const char* text;
    int result;
    std::int32_t stored;
  } cases[] = {{"80BIT", 1, 1},  {"64BIT_PLUS", 1, 2}, {"64BIT", 1, 0},
               {"80bit", -1, 5}, {"80BIT ", -1, 5},    {"", -1, 5}};
  for (const Case& c : cases) {
    // No entry has the value 5, so finding it afterwards proves that a miss wrote nothing, unlike
    // the bool functor, which stores false when it rejects.
    std::int32_t variable = 5;
    EXPECT_EQ(functor.set(c.text, &variable), c.result) << c.text;
    EXPECT_EQ(variable, c.stored) << c.text;
  }
  std::int32_t value = 2, invalid = 9;
  Setting named(functor.toString("X87_PRECISION_TYPE", &value));
  Setting unnamed(functor.toString("X87_PRECISION_TYPE", &invalid));
  EXPECT_STREQ(named->kind, "E");
  EXPECT_STREQ(named->value, "64BIT_PLUS");
  EXPECT_STREQ(unnamed->value, "INVALID DATA");
}

struct BitCase {
  const char* text;
  std::vector<int> set;  // bits on afterwards (of 0..63)
};

TEST(Bitfield64ConfigSwitchFunctor, SetsAndClearsBits) {
  ConfigHandler::Bitfield64ConfigSwitchFunctor functor(20);
  // Blanks, tabs and slashes separate the numbers, and words apply from left to right: "4 -4 6"
  // turns bit 4 on, then off, then bit 6 on, leaving only 6.
  const BitCase cases[] = {
      {"1/5 7", {1, 5, 7}}, {"19", {19}}, {"0\t/ 3", {0, 3}}, {"4 -4 6", {6}}, {"", {}},
  };
  for (const BitCase& c : cases) {
    std::uint64_t words[1] = {0};
    EXPECT_EQ(functor.set(c.text, words), CONFIG_HANDLED) << c.text;
    std::uint64_t expected = 0;
    for (int bit : c.set) expected |= 1ULL << bit;
    EXPECT_EQ(words[0], expected) << c.text;
  }
}

TEST(Bitfield64ConfigSwitchFunctor, AllSetsEveryBitOfEveryWord) {
  ConfigHandler::Bitfield64ConfigSwitchFunctor small(20);
  std::uint64_t one[1] = {0};
  // ALL fills the whole 64-bit word first, and the words after it can then clear single bits.
  EXPECT_EQ(small.set("ALL -3", one), CONFIG_HANDLED);
  EXPECT_EQ(one[0], ~(1ULL << 3));  // bits at and above 20 too
  one[0] = 0;
  EXPECT_EQ(small.set("all", one), CONFIG_HANDLED);
  EXPECT_EQ(one[0], ~0ULL);

  // 70 bits live in two words; bit 64 is the first bit of the second word.
  ConfigHandler::Bitfield64ConfigSwitchFunctor wide(70);
  std::uint64_t two[3] = {0, 0, 0x5a};
  // Bit 64 is 64 - 64 = 0 in the second word, giving 1 there, and bit 1 gives the value 2 in the
  // first.
  EXPECT_EQ(wide.set("64 1", two), CONFIG_HANDLED);
  EXPECT_EQ(two[0], 2u);
  EXPECT_EQ(two[1], 1u);
  EXPECT_EQ(two[2], 0x5au);  // beyond the field
  // Bit 69 is 69 - 64 = 5 in the second word, and 0x40 is 64, its bit 0, so those two are cleared
  // while the first word stays full.
  EXPECT_EQ(wide.set("ALL -69 -0x40", two), CONFIG_HANDLED);
  EXPECT_EQ(two[0], ~0ULL);
  EXPECT_EQ(two[1], ~((1ULL << 5) | 1ULL));
}

TEST(Bitfield64ConfigSwitchFunctorDeathTest, IllegalValuesEndTheProcess) {
  ConfigHandler::Bitfield64ConfigSwitchFunctor functor(20);
  // Out of range both ways, and words that are not numbers (which must not make the reader loop).
  const char* texts[] = {"19 20", "-20", "-0x80000000", "ALLOC", "x", "3 y 4", "ALL -"};
  for (const char* text : texts) {
    std::uint64_t words[1] = {0};
    // The text goes into the pattern unescaped, which works because none of these values contains
    // a character special to regular expressions. The message quotes the whole value, not just the
    // bad word.
    const std::string expected = std::string("Value '") + text + "' illegal for bitmask\\.";
    EXPECT_EXIT(functor.set(text, words), ::testing::ExitedWithCode(1), expected) << text;
  }
}

class RecordingList : public ConfigHandler::StringConfigDelimFunctor {
 public:
  void handlePair(const char* name, const char* value) override { pairs.emplace_back(name, value); }
  std::vector<std::pair<std::string, std::string>> pairs;
};

TEST(StringConfigDelimFunctor, CallsHandlePairForEveryPairWithAValue) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"a=1,,b=,c", {{"a", "1"}}},
      {"x=1,y=a=b", {{"x", "1"}, {"y", "a=b"}}},
      {",,,", {}},
      {"=v", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    RecordingList functor;
    // The variable may be null here, since the pairs go to handlePair and not into a variable.
    EXPECT_EQ(functor.set(c.text, nullptr), CONFIG_HANDLED) << c.text;
    EXPECT_EQ(functor.pairs, c.pairs) << c.text;
  }
  RecordingList functor;
  const char constantText[] = "p=q";
  functor.set(constantText, nullptr);
  EXPECT_STREQ(constantText, "p=q");  // the list is split in a copy
  Setting shown(functor.toString("L", nullptr));
  EXPECT_STREQ(shown->kind, "M");
  EXPECT_STREQ(shown->value, "UNSUPPORTED");
}

class RecordingRaw : public ConfigHandler::RawSwitchVariable {
 public:
  void set(const char* text) override { received = text; }
  std::string received;
};

TEST(StringConfigRawFunctor, HandsTheTextToTheVariable) {
  RecordingRaw variable;
  // The address travels as an untyped pointer, so it must be that of the RawSwitchVariable part.
  // With this single base the two addresses coincide; a class with another base in front would
  // need a cast first.
  EXPECT_EQ(ConfigHandler::stringRawFunctor.set("some text", &variable), CONFIG_HANDLED);
  EXPECT_EQ(variable.received, "some text");
  Setting shown(ConfigHandler::stringRawFunctor.toString("R", &variable));
  EXPECT_STREQ(shown->value, "UNSUPPORTED");
}

TEST(NullConfigSwitchFunctor, AcceptsNothing) {
  EXPECT_EQ(ConfigHandler::nullFunctor.set("anything", nullptr), CONFIG_REJECTED);
  // No setting is made for this functor, so callers of toString must expect a null pointer.
  EXPECT_EQ(ConfigHandler::nullFunctor.toString("N", nullptr), nullptr);
}

}  // namespace
