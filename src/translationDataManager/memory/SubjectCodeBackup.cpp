#include "translationDataManager/memory/SubjectCodeBackup.h"

#include "errorManager/jx/common/Report.h"

bool checkSubjectCodeBackup(BasicBlock*, SubjectCodeBackupHead*) {
  reportInternalError("Function not implemented.");
  return false;
}
