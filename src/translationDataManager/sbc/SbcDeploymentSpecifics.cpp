/*
 * Supplies the default program name, the whole recorded path with its directories.
 */
#include "translationDataManager/sbc/SbcDeploymentSpecifics.h"

#include "translationDataManager/sbc/SbcLinks.h"

const char* SbcDeploymentSpecifics::programName() const {
  const char* path = SbcLinks::programPath();
  return path != nullptr ? path : "";
}
