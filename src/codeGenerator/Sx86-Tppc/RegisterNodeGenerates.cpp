// The code of the register-file access nodes.
#include "codeGenerator/Sx86-Tppc/RegisterAccessGeneration.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common/IR.h"
#include "irManager/common/NodeGenerateLinks.h"

namespace {

void generateRead(AbstractOperation* node) {
  generateRegisterRead(theBackEnd, static_cast<RegisterReadExpr*>(node)->registerId, node->registerSlots[0]);
}

void generateWrite(AbstractOperation* node) {
  generateRegisterWrite(theBackEnd, static_cast<RegisterWriteCompareOperation*>(node)->registerId,
                        node->registerSlots[1]);
}

void generateConstantWrite(AbstractOperation* node) {
  auto* write = static_cast<RegisterWriteDest*>(node);
  generateRegisterWriteConstant(theBackEnd, write->registerId, write->constantValue->immediates[0]);
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/RegisterNodeGeneratesTable.inc"
