#pragma once

#include <cstdint>

// Configuration switches: named global variables with a compiled-in initial value. A
// source file that owns switches lists them in a static table of records and hands the
// table to a ConfigHandler from its static initialiser. A switch is set from text by the
// functor of its record; each record says which sources may change it.

struct ConfigSwitchRecord;

// Result of setting a switch.
enum ConfigHandleResult : int {
  CONFIG_REJECTED = -1,  // the functor did not accept the text
  CONFIG_UNKNOWN = 0,    // no switch of that name in the handler
  CONFIG_HANDLED = 1,    // stored, or ignored because the source is not allowed
};

// Where a setting comes from.
enum ConfigSource : int {
  CONFIG_SOURCE_DEFAULTS = 0,           // shipped defaults: always allowed
  CONFIG_SOURCE_FILE = 1,               // configuration file: mask bit 0
  CONFIG_SOURCE_ENVIRONMENT = 2,        // environment at start-up: mask bit 1
  CONFIG_SOURCE_ENVIRONMENT_AGAIN = 3,  // environment read again: mask bit 2
};

// Masks of the records.
constexpr std::uint64_t CONFIG_FROM_NOWHERE = 0;
constexpr std::uint64_t CONFIG_FROM_FILE = 1;
constexpr std::uint64_t CONFIG_FROM_ENVIRONMENT = 2;
constexpr std::uint64_t CONFIG_FROM_ENVIRONMENT_AGAIN = 4;

class ConfigHandler {
 public:
  // A switch's value as text; the three texts are heap copies owned by the setting.
  struct ConfigSwitchSetting {
    char* name;
    char* kind;  // one letter: "B", "I", "J", "F", "S", "E" or "M"
    char* value;
    ConfigSwitchSetting(const char* name, const char* kind, const char* value);
    ~ConfigSwitchSetting();
    ConfigSwitchSetting(const ConfigSwitchSetting&) = delete;
    ConfigSwitchSetting& operator=(const ConfigSwitchSetting&) = delete;
  };

  // Parses text into a variable of one kind.
  class ConfigSwitchFunctor {
   public:
    virtual ~ConfigSwitchFunctor();
    virtual ConfigHandleResult set(const char* text, void* variable) = 0;
    // A new setting describing the variable, or null.
    virtual ConfigSwitchSetting* toString(const char* name, void* variable) = 0;
    // Gives back what the variable holds.
    virtual void release(void* variable);
  };

  // A byte (bool or std::uint8_t): "Y"/"y" stores 1, "N"/"n" stores 0 (result 1); anything else stores 0 (result -1).
  class BoolConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // 32-bit integer from strtoul with base 0, low 32 bits; never fails.
  class IntConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // 64-bit integer from strtoul with base 0; never fails.
  class Int64ConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // 32-bit integer with an upper bound (as a signed number); no lower bound.
  class ConstrainedIntConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    explicit ConstrainedIntConfigSwitchFunctor(int maximum) : maximum(maximum) {}
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
    int maximum;
  };

  // 32-bit subject address: the low 32 bits of strtoull with base 0.
  class SubjectAddressConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // 32-bit float from strtof.
  class FloatConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // char*: a heap copy of the text, or the default text itself. Releasing points the
  // variable at the default text again.
  class StringConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    explicit StringConfigSwitchFunctor(const char* defaultText = nullptr) : defaultText(defaultText) {}
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
    void release(void* variable) override;
    const char* defaultText;
  };

  // The variable of a raw string switch: an object that parses the text itself.
  class RawSwitchVariable {
   public:
    virtual ~RawSwitchVariable();
    virtual void set(const char* text) = 0;
  };

  // Hands the text to the variable's own set operation (variable: RawSwitchVariable).
  class StringConfigRawFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // A list "name=value,name=value": handlePair is called for every pair that has a value.
  class StringConfigDelimFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
    virtual void handlePair(const char* name, const char* value) = 0;
  };

  struct EnumEntry {
    const char* name;  // null ends the list
    std::int32_t value;
  };

  // 32-bit enumeration: an exact, case-sensitive match of an entry's name. A text that
  // matches no entry leaves the variable as it was and yields -1.
  class EnumConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    explicit EnumConfigSwitchFunctor(const EnumEntry* entries) : entries(entries) {}
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
    const EnumEntry* entries;
  };

  // A bit field of bitCount bits in bitCount / 64 + 1 64-bit words. The text is "ALL"
  // (any case) to set every bit, followed by numbers separated by blanks, tabs or "/":
  // N sets bit N, -N clears it. Any other number or word ends the process.
  class Bitfield64ConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    explicit Bitfield64ConfigSwitchFunctor(int bitCount) : bitCount(bitCount) {}
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
    int bitCount;
  };

  // The functor of a table's terminating record: accepts nothing.
  class NullConfigSwitchFunctor : public ConfigSwitchFunctor {
   public:
    ConfigHandleResult set(const char* text, void* variable) override;
    ConfigSwitchSetting* toString(const char* name, void* variable) override;
  };

  // The shared instances that records without parameters use.
  static NullConfigSwitchFunctor nullFunctor;
  static StringConfigSwitchFunctor stringFunctor;
  static StringConfigRawFunctor stringRawFunctor;
  static BoolConfigSwitchFunctor boolFunctor;
  static IntConfigSwitchFunctor intFunctor;
  static Int64ConfigSwitchFunctor int64Functor;
  static SubjectAddressConfigSwitchFunctor subjectAddressFunctor;
  static FloatConfigSwitchFunctor floatFunctor;

  ConfigHandler(ConfigSwitchRecord* table, ConfigSwitchRecord* secondTable = nullptr)
      : table(table), secondTable(secondTable) {}

  // Sets the switch called name from text if the source may; see ConfigHandleResult.
  ConfigHandleResult set(const char* name, const char* text, int source) const;

  // Releases every record's value, table first.
  void walkTables() const;

  // The record called name, or null.
  ConfigSwitchRecord* find(const char* name) const;

  ConfigSwitchRecord* table;
  ConfigSwitchRecord* secondTable;
};

// One switch: its name, its variable, the parser for the variable and the sources that
// may set it. A table ends with CONFIG_TABLE_END.
struct ConfigSwitchRecord {
  const char* name;
  void* variable;
  ConfigHandler::ConfigSwitchFunctor* functor;
  std::uint64_t sourcesMask;
};

#define CONFIG_TABLE_END \
  { nullptr, nullptr, &ConfigHandler::nullFunctor, CONFIG_FROM_NOWHERE }
