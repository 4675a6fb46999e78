/*
 * Supplies the default answer to a floating-point instruction met while its unit is off: an
 * internal error.
 */
#include "irConstructor/common/AbstractIRConstructorContext.h"

#include "errorManager/jx/common/Report.h"

AbstractIRConstructorContext::~AbstractIRConstructorContext() {}

void AbstractIRConstructorContext::plantFPDisabledSubstitute() {
  reportInternalError("Need to deal with illegal FP instructions when unit is switched off");
}
