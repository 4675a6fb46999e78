#pragma once

#include <cstdint>

// Gives the areas of the subject area list that cover [start, end) the new rights,
// splitting an area where the range begins or ends inside it. False, with nothing
// changed, when the range is not wholly covered by areas. The caller holds memoryMapLock.
bool protectSubjectAreas(std::uint64_t start, std::uint64_t end, bool read, bool write, bool execute);
