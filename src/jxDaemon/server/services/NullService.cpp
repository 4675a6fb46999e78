/*
 * Supplies the name of the placeholder service; its queue code is inherited.
 */
#include "jxDaemon/server/services/NullService.h"

const char* NullService::getName() { return "Null Service"; }
