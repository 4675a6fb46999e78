/*
 * Finds a switch by name in up to two tables, checks whether the setting's source may change it
 * and lets the functor of its record parse the text into the variable. The handler stores no
 * values itself: it points at tables that it does not free, and the parsing rules live in the
 * functors. The shared functors defined here hold nothing about a particular switch, so many
 * records can point at the same one.
 */
#include "utilities/config/ConfigHandler.h"

#include <cstring>

ConfigHandler::NullConfigSwitchFunctor ConfigHandler::nullFunctor;
ConfigHandler::StringConfigSwitchFunctor ConfigHandler::stringFunctor;
ConfigHandler::StringConfigRawFunctor ConfigHandler::stringRawFunctor;
ConfigHandler::BoolConfigSwitchFunctor ConfigHandler::boolFunctor;
ConfigHandler::IntConfigSwitchFunctor ConfigHandler::intFunctor;
ConfigHandler::Int64ConfigSwitchFunctor ConfigHandler::int64Functor;
ConfigHandler::SubjectAddressConfigSwitchFunctor ConfigHandler::subjectAddressFunctor;
ConfigHandler::FloatConfigSwitchFunctor ConfigHandler::floatFunctor;

namespace {

ConfigSwitchRecord* findInTable(ConfigSwitchRecord* table, const char* name) {
  for (ConfigSwitchRecord* record = table; record->name != nullptr; ++record) {
    if (std::strcmp(record->name, name) == 0) return record;
  }
  return nullptr;
}

// Whether a setting from source may change a switch with this mask.
bool sourceAllowed(int source, std::uint64_t mask) {
  switch (source) {
    case CONFIG_SOURCE_FILE:
      return (mask & CONFIG_FROM_FILE) != 0;
    case CONFIG_SOURCE_ENVIRONMENT:
      return (mask & CONFIG_FROM_ENVIRONMENT) != 0;
    case CONFIG_SOURCE_ENVIRONMENT_AGAIN:
      return (mask & CONFIG_FROM_ENVIRONMENT_AGAIN) != 0;
    // Shipped defaults land here, so they reach even a record whose mask is CONFIG_FROM_NOWHERE.
    default:
      return true;
  }
}

void releaseTable(ConfigSwitchRecord* table) {
  for (ConfigSwitchRecord* record = table; record->name != nullptr; ++record) {
    record->functor->release(record->variable);
  }
}

}  // namespace

ConfigSwitchRecord* ConfigHandler::find(const char* name) const {
  ConfigSwitchRecord* record = table != nullptr ? findInTable(table, name) : nullptr;
  // A name present in both tables resolves to the first table's record.
  if (record == nullptr && secondTable != nullptr) record = findInTable(secondTable, name);
  return record;
}

ConfigHandleResult ConfigHandler::set(const char* name, const char* text, int source) const {
  ConfigSwitchRecord* record = find(name);
  if (record == nullptr) return CONFIG_UNKNOWN;
  // A barred source still counts as handled, so the caller can tell it from an unknown name.
  if (!sourceAllowed(source, record->sourcesMask)) return CONFIG_HANDLED;
  return record->functor->set(text, record->variable);
}

void ConfigHandler::walkTables() const {
  if (table != nullptr) releaseTable(table);
  if (secondTable != nullptr) releaseTable(secondTable);
}
