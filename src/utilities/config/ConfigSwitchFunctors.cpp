// The functor kinds of the switch registry.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "errorManager/jx/common/Report.h"
#include "utilities/config/ConfigHandler.h"

namespace {

// Numbers are shown with at most 16 characters.
constexpr std::size_t NUMBER_TEXT_SIZE = 17;

// strdup and the strto functions need a real string, so a null text is treated as an empty one,
// which the number functors read as 0.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The copy comes from malloc, so its owner must give it back with free, not delete.
char* copyText(const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) reportInternalError("Failed to allocate memory");
  return copy;
}

// The value is widened to unsigned long long to match the %llx of the formats. The longest 32-bit
// value, 0xffffffff, takes 10 characters and fits the buffer.
ConfigHandler::ConfigSwitchSetting* numberSetting(const char* name, const char* kind, const char* format,
                                                  unsigned long long value) {
  char text[NUMBER_TEXT_SIZE];
  std::snprintf(text, sizeof text, format, value);
  return new ConfigHandler::ConfigSwitchSetting(name, kind, text);
}

}  // namespace

// A null name becomes an empty text, but kind and value are copied as they come and must not be
// null.
ConfigHandler::ConfigSwitchSetting::ConfigSwitchSetting(const char* name, const char* kind, const char* value)
    : name(copyText(orEmpty(name))), kind(copyText(kind)), value(copyText(value)) {}

ConfigHandler::ConfigSwitchSetting::~ConfigSwitchSetting() {
  std::free(name);
  std::free(kind);
  std::free(value);
}

ConfigHandler::ConfigSwitchFunctor::~ConfigSwitchFunctor() = default;
// Kinds that own no memory keep this version, so releasing them leaves the variable's value as it
// was.
void ConfigHandler::ConfigSwitchFunctor::release(void*) {}
ConfigHandler::RawSwitchVariable::~RawSwitchVariable() = default;

ConfigHandleResult ConfigHandler::BoolConfigSwitchFunctor::set(const char* text, void* variable) {
  // The variable is one byte (bool or an unsigned 8-bit integer); 1 is on, 0 off.
  unsigned char* flag = static_cast<unsigned char*>(variable);
  // Just the first character counts, so "yes" turns the switch on as "Y" does. A null text acts
  // like an empty one and is rejected.
  const char first = text != nullptr ? text[0] : '\0';
  if (first == 'Y' || first == 'y') {
    *flag = 1;
    return CONFIG_HANDLED;
  }
  *flag = 0;
  // The variable is already 0 here, so a rejected text still switches it off.
  return (first == 'N' || first == 'n') ? CONFIG_HANDLED : CONFIG_REJECTED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::BoolConfigSwitchFunctor::toString(const char* name, void* variable) {
  return new ConfigSwitchSetting(name, "B", *static_cast<unsigned char*>(variable) != 0 ? "y" : "n");
}

// Base 0 lets the prefix choose the base: "0x10" stores 16, "010" stores 8 and "10" stores 10.
// Text after the digits is ignored, a text without a number stores 0, and "-1" stores 0xffffffff.
ConfigHandleResult ConfigHandler::IntConfigSwitchFunctor::set(const char* text, void* variable) {
  *static_cast<std::uint32_t*>(variable) = static_cast<std::uint32_t>(std::strtoul(orEmpty(text), nullptr, 0));
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::IntConfigSwitchFunctor::toString(const char* name, void* variable) {
  return numberSetting(name, "I", "0x%llx", *static_cast<std::uint32_t*>(variable));
}

// Takes the same number forms as the 32-bit kind but keeps the whole strtoul result; a number too
// large for it becomes ULONG_MAX.
ConfigHandleResult ConfigHandler::Int64ConfigSwitchFunctor::set(const char* text, void* variable) {
  *static_cast<std::uint64_t*>(variable) = std::strtoul(orEmpty(text), nullptr, 0);
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::Int64ConfigSwitchFunctor::toString(const char* name,
                                                                                      void* variable) {
  return numberSetting(name, "I", "0x%llx", *static_cast<std::uint64_t*>(variable));
}

ConfigHandleResult ConfigHandler::ConstrainedIntConfigSwitchFunctor::set(const char* text, void* variable) {
  std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(orEmpty(text), nullptr, 0));
  // The comparison is signed. With a maximum of 10, "50" is lowered to 10, while "0xffffffff"
  // counts as -1 and is stored unchanged.
  if (static_cast<std::int32_t>(value) > maximum) value = static_cast<std::uint32_t>(maximum);
  *static_cast<std::uint32_t*>(variable) = value;
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::ConstrainedIntConfigSwitchFunctor::toString(const char* name,
                                                                                               void* variable) {
  return numberSetting(name, "I", "0x%llx", *static_cast<std::uint32_t*>(variable));
}

// Higher bits are dropped without an error: "0x1234567890" stores 0x34567890.
ConfigHandleResult ConfigHandler::SubjectAddressConfigSwitchFunctor::set(const char* text, void* variable) {
  *static_cast<std::uint32_t*>(variable) = static_cast<std::uint32_t>(std::strtoull(orEmpty(text), nullptr, 0));
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::SubjectAddressConfigSwitchFunctor::toString(const char* name,
                                                                                               void* variable) {
  return numberSetting(name, "J", "0x%llx", *static_cast<std::uint32_t*>(variable));
}

ConfigHandleResult ConfigHandler::FloatConfigSwitchFunctor::set(const char* text, void* variable) {
  *static_cast<float*>(variable) = std::strtof(orEmpty(text), nullptr);
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::FloatConfigSwitchFunctor::toString(const char* name,
                                                                                      void* variable) {
  // The stream's default precision is six significant digits, so the text may be rounded: 1234567
  // shows as 1.23457e+06.
  std::ostringstream text;
  text << *static_cast<float*>(variable);
  return new ConfigSwitchSetting(name, "F", text.str().c_str());
}

// The variable must hold null, the default text itself or a block from malloc, because any other
// old pointer would be handed to free.
ConfigHandleResult ConfigHandler::StringConfigSwitchFunctor::set(const char* text, void* variable) {
  char** slot = static_cast<char**>(variable);
  char* value;
  // This compares addresses, not characters. A text that equals the default but lies elsewhere is
  // copied, and with a null default a null text takes this branch.
  if (text == defaultText) {
    value = const_cast<char*>(defaultText);
  } else if (text == nullptr) {
    value = nullptr;
  } else {
    value = copyText(text);
  }
  // The old text goes only after the new one exists: the text may be the old value itself.
  char* old = *slot;
  *slot = value;
  // The default text was not allocated here, so it must not be freed.
  if (old != nullptr && old != defaultText && old != value) std::free(old);
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::StringConfigSwitchFunctor::toString(const char* name,
                                                                                       void* variable) {
  return new ConfigSwitchSetting(name, "S", orEmpty(*static_cast<char**>(variable)));
}

// Passing the default pointer itself takes the branch of set that stores it without a copy, so the
// variable owns nothing afterwards.
void ConfigHandler::StringConfigSwitchFunctor::release(void* variable) { set(defaultText, variable); }

ConfigHandleResult ConfigHandler::StringConfigRawFunctor::set(const char* text, void* variable) {
  // The variable's own set returns nothing, so a text it cannot use is still reported as handled.
  static_cast<RawSwitchVariable*>(variable)->set(text);
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::StringConfigRawFunctor::toString(const char* name, void*) {
  return new ConfigSwitchSetting(name, "M", "UNSUPPORTED");
}

// For "a=1,b,c=,d=2" handlePair gets a with 1 and d with 2; b has no equals sign and c has no
// value, so both are skipped. The split is at the first equals sign, so "x=y=z" gives x the value
// "y=z".
ConfigHandleResult ConfigHandler::StringConfigDelimFunctor::set(const char* text, void*) {
  // strtok_r and the split write into the text, so they work on a copy. It is freed before
  // returning, so handlePair must copy whatever it wants to keep.
  char* list = copyText(orEmpty(text));
  char* position = nullptr;
  for (char* token = strtok_r(list, ",", &position); token != nullptr; token = strtok_r(nullptr, ",", &position)) {
    char* equals = std::strchr(token, '=');
    if (equals == nullptr || equals[1] == '\0') continue;
    *equals = '\0';
    handlePair(token, equals + 1);
  }
  std::free(list);
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::StringConfigDelimFunctor::toString(const char* name, void*) {
  return new ConfigSwitchSetting(name, "M", "UNSUPPORTED");
}

ConfigHandleResult ConfigHandler::EnumConfigSwitchFunctor::set(const char* text, void* variable) {
  for (const EnumEntry* entry = entries; entry->name != nullptr; ++entry) {
    // A null text matches no entry and ends up rejected.
    if (text != nullptr && std::strcmp(entry->name, text) == 0) {
      *static_cast<std::int32_t*>(variable) = entry->value;
      return CONFIG_HANDLED;
    }
  }
  return CONFIG_REJECTED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::EnumConfigSwitchFunctor::toString(const char* name, void* variable) {
  const std::int32_t value = *static_cast<std::int32_t*>(variable);
  for (const EnumEntry* entry = entries; entry->name != nullptr; ++entry) {
    // When several entries share a value, the first one in the list gives the name.
    if (entry->value == value) return new ConfigSwitchSetting(name, "E", entry->name);
  }
  return new ConfigSwitchSetting(name, "E", "INVALID DATA");
}

// Without a leading "ALL" the text edits the bits already present. With bitCount 100, "ALL -3/70"
// sets both words, clears bit 3 of word 0, then sets bit 6 of word 1.
ConfigHandleResult ConfigHandler::Bitfield64ConfigSwitchFunctor::set(const char* text, void* variable) {
  std::uint64_t* words = static_cast<std::uint64_t*>(variable);
  const char* cursor = orEmpty(text);
  if (strncasecmp(cursor, "ALL", 3) == 0) {
    // The loop includes word bitCount / 64, so a field of 64 bits needs two words behind the
    // variable.
    for (int word = 0; word <= bitCount / 64; ++word) words[word] = ~0ULL;
    cursor += 3;
  }
  for (;;) {
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '/') ++cursor;
    if (*cursor == '\0') break;
    char* end = nullptr;
    // strtoul accepts a minus sign and wraps the result; cutting it to 32 signed bits turns "-5"
    // back into -5.
    const std::int32_t number = static_cast<std::int32_t>(std::strtoul(cursor, &end, 0));
    // A word that is not a number is as illegal as a number outside the field.
    if (end == cursor) reportInternalError("Value '%s' illegal for bitmask.", orEmpty(text));
    if (number >= 0 && number < bitCount) {
      words[number / 64] |= 1ULL << (number % 64);
    } else if (number < 0 && -static_cast<std::int64_t>(number) < bitCount) {
      const int bit = -number;
      words[bit / 64] &= ~(1ULL << (bit % 64));
    } else {
      reportInternalError("Value '%s' illegal for bitmask.", orEmpty(text));
    }
    cursor = end;
  }
  return CONFIG_HANDLED;
}

ConfigHandler::ConfigSwitchSetting* ConfigHandler::Bitfield64ConfigSwitchFunctor::toString(const char* name, void*) {
  return new ConfigSwitchSetting(name, "M", "UNSUPPORTED");
}

ConfigHandleResult ConfigHandler::NullConfigSwitchFunctor::set(const char*, void*) { return CONFIG_REJECTED; }

// Callers that list settings must expect null from this functor.
ConfigHandler::ConfigSwitchSetting* ConfigHandler::NullConfigSwitchFunctor::toString(const char*, void*) {
  return nullptr;
}
