#include "codeGenerator/common/NodeGenerateRegistration.h"

// registerNodeGenerates, generated from the node catalogue's generator column (tools/irnodes):
// it calls the registration of every generator file the column names.
#include "codeGenerator/Tppc-autogen/NodeGenerateTables.inc"
