#pragma once

#include <cstdint>

class AbstractOperation;

// Estimated cycles between a producer and a consumer of its value (null: no particular
// consumer).
std::uint16_t getOperandLatency(const AbstractOperation* producer, const AbstractOperation* consumer);
