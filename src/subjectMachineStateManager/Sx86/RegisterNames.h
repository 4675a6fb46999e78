#pragma once

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/common/EnumMap.h"

typedef EnumMap<RegisterID, LAST_VALUE_RegisterID, const char*> RegisterNameMap;

// The name of every register id. Empty until validated: start-up validates it once,
// before anything reads a name.
extern RegisterNameMap registerNameMap;

// Stores the name of every id, from the register table, into a map.
void fillRegisterNames(RegisterNameMap& map);

// Fills the process's name map and checks that every id has a name.
void validateRegisterNameMap();

inline const char* getRegisterName(RegisterID id) { return registerNameMap[id]; }
