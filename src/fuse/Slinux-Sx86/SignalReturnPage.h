#pragma once

#include <cstdint>

class ThreadContext;

// The page of code through which a signal handler installed without a restorer returns,
// where the kernel keeps its vDSO (the process's maps show it there as [vdso]). The subject
// may execute it and not write it: the return code the frame itself holds lies on a stack
// the subject may not execute, and is never run.
namespace signalReturnPage {

constexpr std::uint32_t START = 0xffffe000;
constexpr std::uint32_t LENGTH = 4096;

// pop %eax; mov $119, %eax; int $0x80: sigreturn, once the handler's return took the
// return address off the stack and the pop the signal number.
constexpr std::uint8_t PLAIN_RETURN_BYTES[] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80};
// mov $173, %eax; int $0x80: rt_sigreturn.
constexpr std::uint8_t RT_RETURN_BYTES[] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80};

// Where each return code starts on the page.
constexpr std::uint32_t PLAIN_RETURN = START;
constexpr std::uint32_t RT_RETURN = START + 16;

// Maps the page, readable and executable, with both return codes on it; as the subject's
// machine is set up.
void map(ThreadContext* context);

}  // namespace signalReturnPage
