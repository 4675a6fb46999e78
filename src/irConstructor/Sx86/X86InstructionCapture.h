#pragma once

#include <cstdint>

// The bytes the IR side took for one instruction: recorded from subject memory, or, with
// a replay source set, taken from a saved copy of the code instead (and not recorded).
// `count` counts every byte taken, also past `capacity`; bytes that do not fit are not
// stored and set `overflowed`.
class X86InstructionCapture {
 public:
  static constexpr std::uint32_t DEFAULT_CAPACITY = 32;

  explicit X86InstructionCapture(std::uint32_t capacity = DEFAULT_CAPACITY);
  virtual ~X86InstructionCapture();
  X86InstructionCapture(const X86InstructionCapture&) = delete;
  X86InstructionCapture& operator=(const X86InstructionCapture&) = delete;

  // Bytes come from `bytes`, a copy of `length` bytes of code from subject address `base`
  // (not owned); bytes past its end come from subject memory.
  void setReplaySource(const std::uint8_t* bytes, std::uint32_t base, std::uint32_t length);
  void clearReplaySource();

  // True when bytes[0 .. count - 1] are all the instruction's bytes.
  bool complete() const { return overflowed == 0 && replayBytes == nullptr; }

  // Only the instruction's first `length` bytes of subject memory may be read (the rest lie
  // on a page the subject cannot read): a byte past them is not read, counts as 0 and sets
  // `ranPastReadable`, as does a byte whose fetch faults. beginInstruction clears the flag;
  // clearReadableLimit lifts the limit.
  void limitReadableLength(std::uint32_t length) { readableLength = length; }
  void clearReadableLimit() { readableLength = UNLIMITED; }

  std::uint32_t capacity;
  std::uint32_t count = 0;
  std::uint8_t* bytes;
  std::uint8_t overflowed = 0;
  const std::uint8_t* replayBytes = nullptr;
  std::uint32_t replayBase = 0;
  std::uint32_t replayIndex = 0;
  std::uint32_t replayLength = 0;
  static constexpr std::uint32_t UNLIMITED = 0xFFFFFFFFu;
  std::uint32_t readableLength = UNLIMITED;
  std::uint8_t ranPastReadable = 0;
};
