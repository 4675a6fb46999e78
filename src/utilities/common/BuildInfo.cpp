#include "utilities/common/BuildInfo.h"

#include "utilities/BuildStamp.h"

namespace BuildInfo {

const char* const productName = "Brannok Vexa";

const char* versionBanner() { return "Brannok Vexa version: " VEXA_VERSION_LABEL ", " VEXA_TARGET_LABEL; }

const char* buildInformation() { return "Build Time: " VEXA_BUILD_TIME "\nMake Flags: " VEXA_MAKE_FLAGS; }

}  // namespace BuildInfo
