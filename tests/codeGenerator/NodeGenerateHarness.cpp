/*
 * Wraps generated code around one hand-made node and runs it. A test emits register loads, the
 * node, then register stores, and ends with one link and run. Input and output words come from a
 * fixed array handed out in order, whose host addresses are planted in the code as immediates. A
 * kept value can therefore be read only after the run, and a restart hands the same words out
 * again.
 */
#include "NodeGenerateHarness.h"

#include <sys/mman.h>

#include <cstdlib>

#include "codeGenerator/Tppc/NodeGenerates.h"
#include "codeGenerator/common/NodeGenerateRegistration.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {

namespace {

constexpr TRegID SCRATCH = 12;

}  // namespace

NodeGenerateTest::NodeGenerateTest() : savedObserver(test.context.observer) {
  registerNodeGenerates();
  test.context.observer = &observer;
}

NodeGenerateTest::~NodeGenerateTest() { test.context.observer = savedObserver; }

void NodeGenerateTest::generate(AbstractOperation* node) { node->generate(); }

std::vector<std::size_t> NodeGenerateTest::faultWords() const {
  std::vector<std::size_t> words;
  // Points are byte positions and an instruction is four bytes, so a point at start + 8 becomes
  // word 2.
  for (std::uint64_t point : observer.points) words.push_back((point - buffer.startAddress()) / 4);
  return words;
}

void NodeGenerateTest::restart() {
  restartBuffer();
  backEnd.resetLabelState();
  observer.points.clear();
  dataUsed = 0;
}

std::uint64_t* NodeGenerateTest::dataWords(std::size_t count) {
  // With 3 words used the next block starts at word 4. lvx and stvx ignore the low four address
  // bits, so an odd start would make them access the wrong 16 bytes.
  dataUsed = (dataUsed + 1) & ~std::size_t{1};  // 16-byte aligned
  if (dataUsed + count > sizeof data / sizeof data[0]) std::abort();
  std::uint64_t* words = &data[dataUsed];
  dataUsed += count;
  return words;
}

void NodeGenerateTest::setGpr(TRegID r, std::uint64_t value) { backEnd.loadImmediate64(r, value); }

void NodeGenerateTest::setFpr(TRegID f, std::uint64_t bits) {
  std::uint64_t* word = dataWords(1);
  *word = bits;
  // This overwrites r12, so a test value meant for r12 has to be set after it.
  backEnd.loadImmediate64(SCRATCH, word);
  backEnd.emit(ppcLfd(field5(f), 0, SCRATCH));
}

void NodeGenerateTest::setVr(TRegID v, const std::uint8_t* bytes) {
  std::uint64_t* words = dataWords(2);
  std::memcpy(words, bytes, 16);
  backEnd.loadImmediate64(SCRATCH, words);
  backEnd.emitVector(ppcLvx(field5(v), 0, SCRATCH));
}

const std::uint64_t* NodeGenerateTest::keep(TRegID r) {
  std::uint64_t* words = dataWords(2);
  // A general or floating-point store fills only the first word; the second stays 0.
  words[0] = words[1] = 0;
  backEnd.loadImmediate64(SCRATCH, words);
  if (r < FIRST_FPR)
    backEnd.emit(ppcStd(field5(r), 0, SCRATCH));
  else if (r < FIRST_VR)
    backEnd.emit(ppcStfd(field5(r), 0, SCRATCH));
  else
    backEnd.emitVector(ppcStvx(field5(r), 0, SCRATCH));
  return words;
}

void NodeGenerateTest::finishAndRun() {
  backEnd.emit(ppcBlr());
  backEnd.S_link(nullptr);
  run();
}

LowPages::LowPages() {
  void* hint = reinterpret_cast<void*>(std::uintptr_t{0x50000000});
  void* mapped = mmap(hint, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED) mapped = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The fallback mapping may land anywhere, so the end of the block is checked against 4 GiB.
  if (mapped == MAP_FAILED || reinterpret_cast<std::uintptr_t>(mapped) + SIZE > (std::uint64_t{1} << 32)) std::abort();
  memory = static_cast<std::uint8_t*>(mapped);
}

LowPages::~LowPages() { munmap(memory, SIZE); }

}  // namespace codegentest
