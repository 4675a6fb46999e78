#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "CodeGeneratorHarness.h"
#include "IRTestNodes.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationContext.h"

// Node generators on single hand-made nodes: a node of any class with its register slots
// and immediates set by the test, generated into the harness's buffer with an observer that
// records the fault points; and, to run it, code before the node that loads its operand
// registers and code after it that stores its result registers.
namespace codegentest {

struct RecordingObserver : GenerationObserver {
  void recordFaultPoint(std::uint64_t position, std::uint32_t, std::uint32_t, std::uint32_t) override {
    points.push_back(position);
  }
  void recordRegisterLocation(std::uint32_t subjectRegister, std::int32_t location) override {
    locations.push_back({subjectRegister, location});
  }
  std::vector<std::uint64_t> points;
  struct Location {
    std::uint32_t subjectRegister;
    std::int32_t location;
    bool operator==(const Location& other) const {
      return subjectRegister == other.subjectRegister && location == other.location;
    }
  };
  std::vector<Location> locations;
};

class NodeGenerateTest : public BackEndTest {
 public:
  NodeGenerateTest();
  ~NodeGenerateTest() override;

  IR* ir() { return test.ir(); }

  // A node of class T whose operands are test leaves (or `operands` where given), with
  // register slots `slots` (slot 0 the result, then one per operand) and the immediates.
  template <class T>
  T* node(std::initializer_list<TRegID> slots, std::initializer_list<std::uint32_t> immediates = {},
          std::initializer_list<Expression*> operands = {}) {
    Expression* from[4] = {};
    std::uint32_t values[12] = {};
    std::size_t i = 0;
    for (Expression* operand : operands) from[i++] = operand;
    for (; i < T::OPERANDS; ++i) from[i] = makeLeaf(ir());
    i = 0;
    for (std::uint32_t value : immediates) values[i++] = value;
    T* made = constructNode<T>(ir()->allocateNode(), from, values);
    i = 0;
    for (TRegID r : slots) made->registerSlots[i++] = r;
    return made;
  }
  // Emits the node's code through its class's generate.
  void generate(AbstractOperation* node);

  // The fault points recorded since the buffer was restarted, as word indexes in it.
  std::vector<std::size_t> faultWords() const;
  // Restarts the buffer and forgets the fault points.
  void restart();

  // Code before the node: a general, floating-point (by its bits) or vector register set.
  void setGpr(TRegID r, std::uint64_t value);
  void setFpr(TRegID f, std::uint64_t bits);
  void setVr(TRegID v, const std::uint8_t* bytes);
  // Code after it: the register stored; the returned word (or 16 bytes) holds it once the
  // code has run.
  const std::uint64_t* keep(TRegID r);
  // Ends the code (blr), links its labels and runs it.
  void finishAndRun();

  IRTestContext test;
  RecordingObserver observer;

 private:
  std::uint64_t* dataWords(std::size_t count);

  GenerationObserver* savedObserver;
  alignas(16) std::uint64_t data[512];
  std::size_t dataUsed = 0;
};

// Two adjacent readable and writable pages below 4 GiB (so that the reference evaluator
// reaches them), released with the object.
class LowPages {
 public:
  LowPages();
  ~LowPages();
  LowPages(const LowPages&) = delete;
  LowPages& operator=(const LowPages&) = delete;
  std::uint8_t* bytes() const { return memory; }
  std::uint64_t address() const { return reinterpret_cast<std::uintptr_t>(memory); }
  static constexpr std::size_t SIZE = 2 * 4096;

 private:
  std::uint8_t* memory;
};

}  // namespace codegentest
