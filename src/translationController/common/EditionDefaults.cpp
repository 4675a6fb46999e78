#include "translationController/common/EditionDefaults.h"

void applyEditionDefaults() {
  // The shipped table is written here, in its fixed order, as the switches' owners
  // provide their records; none is shipped with a value of its own yet.
}
