#pragma once

#include <typeinfo>

class AbstractOperation;

// The code of the node classes the catalogue declares: the back end, a floor above, gives
// each class's generator here, and AbstractOperation::generate runs the one of the node's
// class. A class without one reaches the base report.
namespace NodeGenerateLinks {
using Generate = void (*)(AbstractOperation* node);
// Gives cls the generator g (a later call for cls replaces it).
void set(const std::type_info& cls, Generate g);
// The generator of cls, or null.
Generate find(const std::type_info& cls);
}  // namespace NodeGenerateLinks
