#include "irManager/common/NodeGenerateLinks.h"

#include <atomic>
#include <cstdint>
#include <typeindex>
#include <unordered_map>

namespace NodeGenerateLinks {

namespace {

std::unordered_map<std::type_index, Generate>& table() {
  static std::unordered_map<std::type_index, Generate> generators;
  return generators;
}

// Every node's generation asks for its class's generator, and the table's lookup hashes the
// class's name: each thread remembers its latest answers by the class's type_info object. A
// change of the table makes every remembered answer stale.
std::atomic<std::uint32_t> tableVersion{0};
struct Remembered {
  const std::type_info* cls;
  Generate generate;
  std::uint32_t version;
};
constexpr std::uintptr_t REMEMBERED_ANSWERS = 64;

}  // namespace

void set(const std::type_info& cls, Generate g) {
  table()[std::type_index(cls)] = g;
  tableVersion.fetch_add(1, std::memory_order_release);
}

Generate find(const std::type_info& cls) {
  thread_local Remembered remembered[REMEMBERED_ANSWERS] = {};
  const std::uint32_t version = tableVersion.load(std::memory_order_acquire);
  Remembered& slot = remembered[(reinterpret_cast<std::uintptr_t>(&cls) / alignof(std::type_info)) % REMEMBERED_ANSWERS];
  if (slot.cls == &cls && slot.version == version) return slot.generate;
  const auto found = table().find(std::type_index(cls));
  const Generate generate = found == table().end() ? nullptr : found->second;
  slot = Remembered{&cls, generate, version};
  return generate;
}

}  // namespace NodeGenerateLinks
