/*
 * Allocates and frees a capture's zero-filled byte store and sets or clears its replay range; the
 * replay source is borrowed, so only the store itself is deleted.
 */
#include "irConstructor/Sx86/X86InstructionCapture.h"

X86InstructionCapture::X86InstructionCapture(std::uint32_t capacity)
    : capacity(capacity), bytes(new std::uint8_t[capacity]()) {}

X86InstructionCapture::~X86InstructionCapture() { delete[] bytes; }

void X86InstructionCapture::setReplaySource(const std::uint8_t* source, std::uint32_t base, std::uint32_t length) {
  replayBytes = source;
  replayBase = base;
  replayLength = length;
  replayIndex = 0;
}

void X86InstructionCapture::clearReplaySource() {
  replayBytes = nullptr;
  replayBase = 0;
  replayLength = 0;
  replayIndex = 0;
}
