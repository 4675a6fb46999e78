#pragma once

#include <string>

// The identity of the running program's own image: the build-id note the linker writes
// into it, a hash of everything linked. Two builds, or two variants linked from one build,
// never share it, so data that holds addresses inside this image (translated code calls
// its routines) can be told apart from another image's.
namespace ImageIdentity {

// The note's bytes as lower-case hexadecimal; empty when the image carries no such note.
std::string buildIdText();

}  // namespace ImageIdentity
