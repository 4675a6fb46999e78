#pragma once

// The host's execve, issued as a system call of its own (not through the C library, whose
// wrapper may do more than the call): on success the process image is replaced and
// nothing returns; on failure the errno is the result.
namespace HostExecve {

int execute(const char* path, char* const* arguments, char* const* environment);

}  // namespace HostExecve
