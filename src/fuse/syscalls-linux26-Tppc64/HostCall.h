#pragma once

#include <cstdint>
#include <type_traits>

// A host kernel call that no link carries and that no subject signal may interrupt: the
// number and up to six arguments (integers or pointers), the result, or -1 with errno set.
// The one road to the host kernel below the handlers: the handlers' directHostCall link
// takes it too as the translator wires it, and the interruptible calls take NativeSyscall's wrappers.
long hostSystemCall(long number, long argument1, long argument2, long argument3, long argument4, long argument5,
                    long argument6);

namespace hostcall {
template <typename Argument>
long word(Argument argument) {
  if constexpr (std::is_pointer_v<Argument> || std::is_null_pointer_v<Argument>) {
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(argument));
  } else {
    return static_cast<long>(argument);
  }
}
}  // namespace hostcall

template <typename... Arguments>
long hostCall(long number, Arguments... arguments) {
  static_assert(sizeof...(Arguments) <= 6, "a host call has at most six arguments");
  long words[6] = {hostcall::word(arguments)...};
  return hostSystemCall(number, words[0], words[1], words[2], words[3], words[4], words[5]);
}
