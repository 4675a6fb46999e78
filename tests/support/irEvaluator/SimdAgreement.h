#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

#include "IREvaluator.h"
#include "IRSemantics.h"

// A 128-bit value of the vector file: 32 hexadecimal digits, most significant first.
inline IRValue parse128(const std::string& digits) {
  return IRValue{std::stoull(digits.substr(16, 16), nullptr, 16), std::stoull(digits.substr(0, 16), nullptr, 16)};
}

// One line of the vector file: a class, its immediate, operands a and b and the result (the
// values as 32 hexadecimal digits, an operand the class does not take as 0).
struct ReferenceVector {
  std::string line, cls, a, b, result;
  std::uint32_t immediate = 0;
};

// The fields of a line, split at its blanks as a stream's extractions split them: a field
// the line lacks, and every field after an immediate that is not a decimal number, is left
// empty (the immediate 0). The vector file's readers split every line of it, and a string
// stream made for each line cost more than the cases they ran.
inline void splitReferenceVector(ReferenceVector* v) {
  v->cls.clear();
  v->a.clear();
  v->b.clear();
  v->result.clear();
  v->immediate = 0;
  std::string* const fields[] = {&v->cls, nullptr, &v->a, &v->b, &v->result};
  const std::string& line = v->line;
  std::size_t at = 0;
  for (std::string* field : fields) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    const std::size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at == start) return;
    if (field != nullptr) {
      field->assign(line, start, at - start);
      continue;
    }
    const std::string digits(line, start, at - start);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || value > 0xFFFFFFFFul) return;
    v->immediate = static_cast<std::uint32_t>(value);
  }
}

// The next line of the vector file, split; false at its end.
inline bool readReferenceVector(std::istream& in, ReferenceVector* v) {
  if (!std::getline(in, v->line)) return false;
  splitReferenceVector(v);
  return true;
}

inline std::string hex128(const IRValue& v) {
  std::ostringstream out;
  out << std::hex;
  out.width(16);
  out.fill('0');
  out << v.high;
  out.width(16);
  out << v.low;
  return out.str();
}

// How a 128-bit result agrees with qemu-i386's for an SSE class. The estimates of RCPPS,
// RCPSS, RSQRTPS and RSQRTSS: each single within 1.5 x 2^-12 of the reference, relative;
// infinities, zeros and NaNs as they are.
inline bool isEstimate(const std::string& cls) {
  return cls == "SseRcppsExpr" || cls == "SseRcpssExpr" || cls == "SseRsqrtpsExpr" || cls == "SseRsqrtssExpr";
}
inline bool estimatesAgree(const IRValue& value, const IRValue& reference) {
  for (unsigned i = 0; i < 4; ++i) {
    const std::uint64_t x = irsemantics::lane32(value, i), y = irsemantics::lane32(reference, i);
    const double fx = irsemantics::f64(irsemantics::singleValue(x)), fy = irsemantics::f64(irsemantics::singleValue(y));
    if (x == y) continue;
    if (!std::isfinite(fx) || !std::isfinite(fy) || fy == 0) return false;
    if (std::fabs(fx - fy) > std::ldexp(1.5, -12) * std::fabs(fy)) return false;
  }
  return true;
}

// Where the reference holds the NaN x86 makes of numbers (the sign set) and the value the
// host's (the sign clear), the value takes the reference's: the sign of a generated NaN is
// not compared.
inline IRValue generatedNaNsMasked(IRValue value, const IRValue& reference) {
  std::uint64_t* halves[] = {&value.low, &value.high};
  const std::uint64_t references[] = {reference.low, reference.high};
  for (unsigned h = 0; h < 2; ++h) {
    std::uint64_t& v = *halves[h];
    if (references[h] == 0xFFF8000000000000ull && v == 0x7FF8000000000000ull) v = references[h];
    for (unsigned shift = 0; shift < 64; shift += 32) {
      if ((references[h] >> shift & 0xFFFFFFFFu) == 0xFFC00000u && (v >> shift & 0xFFFFFFFFu) == 0x7FC00000u)
        v |= std::uint64_t{0x80000000u} << shift;
    }
  }
  return value;
}

// The class's result against the reference, generated NaNs' signs and the estimates' last
// bits aside.
inline bool simdResultsAgree(const std::string& cls, const IRValue& value, const IRValue& reference) {
  const IRValue masked = generatedNaNsMasked(value, reference);
  return isEstimate(cls) ? estimatesAgree(masked, reference) : masked == reference;
}
