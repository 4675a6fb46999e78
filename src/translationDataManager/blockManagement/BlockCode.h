#pragma once

// Raw code addresses that blocks take as their code pointer: the counting trampolines
// of the two run byte orders and the exec stubs a block may lead to. They are plain
// addresses of instructions, not function descriptors; translated code and the run glue
// branch to them directly.
extern "C" {
extern const unsigned int countTrampoline[];
extern const unsigned int countTrampolineLittleEndian[];
extern const unsigned int execLeaveRunLoop[];
extern const unsigned int execPartitionSwitch[];
extern const unsigned int execCacheFlush[];
extern const unsigned int execNullTargetCodeError[];
extern const unsigned int execNullTargetCodeBorderGuardEntryBlockError[];
}
