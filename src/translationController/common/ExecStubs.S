/* The exec stubs: the only ways from translated code into the translator's cores. */

#include "translationController/common/ExecStubMacro.h"

	.machine power7
	.section ".text"

	EXEC_STUB execCountBlock, execCountBlockcore
	EXEC_STUB execGroupBlockTrigger, execGroupBlockTriggercore
	EXEC_STUB execLeaveRunLoop, execLeaveRunLoopcore
	EXEC_STUB execPartitionSwitch, execPartitionSwitchcore
	EXEC_STUB execCacheFlush, execCacheFlushcore
	EXEC_STUB execNullTargetCodeError, execNullTargetCodeErrorcore
	EXEC_STUB execNullTargetCodeBorderGuardEntryBlockError, execNullTargetCodeBorderGuardEntryBlockErrorcore
	EXEC_STUB execBuildBlock, execBuildBlockcore
	EXEC_STUB execCodeManagerHandOff, execCodeManagerHandOffcore

	.section .note.GNU-stack, "", @progbits
