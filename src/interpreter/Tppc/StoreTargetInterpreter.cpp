/*
 * Redoes one load or store for the image, a byte at a time. run fetches the instruction at the
 * NIP, takes its access row from the decoder through RowFinder, and turns the effective address
 * into one host address per byte. Only when all of these are found does it move data between
 * memory and the register state, then update RA and step the NIP. The outcome stays in result for
 * the caller.
 */
#include "interpreter/Tppc/StoreTargetInterpreter.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/Tppc/PPCInstructionDecoder.h"
#include "utilities/Tppc/PowerPCInstructions.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace {

// The decoder's visitor: keeps the access row of a memory instruction.
struct RowFinder {
  static constexpr bool decodesEveryInstruction = false;
  const PowerPCInstructionRow* row = nullptr;
#define ROW_FINDER_OPERATION(Name, access) \
  void decode##Name(PPCTargetInterpreterInstruction) { row = &access; }
  PPC_DECODER_MEMORY_INSTRUCTIONS(ROW_FINDER_OPERATION)
#undef ROW_FINDER_OPERATION
  void decodeUnhandled(PPCTargetInterpreterInstruction) { row = nullptr; }
};

// The register data of a store, in its low `width` bytes.
std::uint64_t storedValue(const PowerPCInstructionRow& row, std::uint32_t word, const ExceptionState* state) {
  std::uint32_t source = powerPCFieldRT(word);
  switch (row.data) {
    case PowerPCData::FprDouble:
      return state->getFprBits(source);
    case PowerPCData::FprWord:
      return state->getFprBits(source) & 0xffffffffu;
    // The register holds a single in double format, so it is narrowed before its bits are taken:
    // 1.5 is held as 0x3FF8000000000000 and stored as 0x3FC00000.
    case PowerPCData::FprSingle: {
      double wide;
      std::uint64_t bits = state->getFprBits(source);
      std::memcpy(&wide, &bits, sizeof wide);
      float narrow = static_cast<float>(wide);
      std::uint32_t single;
      std::memcpy(&single, &narrow, sizeof single);
      return single;
    }
    default:
      return state->getGpr(source);
  }
}

thread_local bool interpreterRoomTaken = false;
alignas(StoreTargetInterpreter) thread_local unsigned char interpreterRoom[sizeof(StoreTargetInterpreter)];

}  // namespace

void* StoreTargetInterpreter::operator new(std::size_t size) {
  // A second interpreter alive on the same thread takes heap storage.
  if (size > sizeof interpreterRoom || interpreterRoomTaken) return ::operator new(size);
  interpreterRoomTaken = true;
  return interpreterRoom;
}

void StoreTargetInterpreter::operator delete(void* interpreter) noexcept {
  // The comparison is with the deleting thread's own room, so an interpreter has to be deleted on
  // the thread that made it.
  if (interpreter == interpreterRoom) {
    interpreterRoomTaken = false;
  } else {
    ::operator delete(interpreter);
  }
}

void StoreTargetInterpreter::run(ThreadContext*, ExceptionState* state) {
  // The returns below that set no other result leave this refusal standing.
  result = REFUSED;
  bool littleEndian = (state->getGpr(HOST_MSR_REGISTER) & 1) != 0;
  std::uint32_t word;
  if (!readHostWord(state->getNip(), &word)) return;
  if (littleEndian) word = __builtin_bswap32(word);
  RowFinder finder;
  PPCInstructionDecoder<RowFinder> decoder;
  decoder.setVisitor(&finder);
  decoder.decode(word);
  const PowerPCInstructionRow* row = finder.row;
  // (A whole-vector store never crosses a page: it is not stepped here.) Loads are stepped
  // into general registers only.
  if (row == nullptr || row->data == PowerPCData::Vr) return;
  const bool store = row->kind == PowerPCAccessKind::Store;
  const bool load = row->kind == PowerPCAccessKind::Load &&
                    (row->data == PowerPCData::Gpr || row->data == PowerPCData::GprSigned);
  if (!store && !load) return;

  std::uint64_t address = row->effectiveAddress(word, [state](std::uint32_t n) { return state->getGpr(n); });
  // Gathered in full before the first byte moves, so that a refusal at the last byte leaves memory
  // and registers unchanged.
  std::uint64_t hostAddress[8];
  for (unsigned i = 0; i < row->width; ++i) {
    // Subject addresses wrap at 32 bits: a 4-byte access at 0xFFFFFFFE has its third byte at
    // address 0.
    std::uint32_t subjectAddress = static_cast<std::uint32_t>(address + i);
    std::uint32_t page = subjectAddress & ~((1u << SUBJECT_PAGE_SHIFT) - 1);
    // A redirected page is reached at its window (the caller holds the mapper's lock).
    if (subjectPageMap != nullptr && (subjectPageMap[page >> SUBJECT_PAGE_SHIFT] & PAGE_REDIRECTED) != 0) {
      RedirectingSharedMemoryMapper* mapper = theRedirectingMapper;
      const RedirectedMappingAccessWindow* window =
          mapper != nullptr ? mapper->findRedirectedMapping(subjectAddress) : nullptr;
      if (window == nullptr) return;
      hostAddress[i] = RedirectingSharedMemoryMapper::redirectedAddress(window, subjectAddress);
      continue;
    }
    AddressSpaceID holder = getAddressSpaceIDOfPage(subjectAddress);
    if (holder == NO_ADDRESS_SPACE) {
      result = UNHELD_PAGE;
      return;
    }
    if ((MultiRangePosixMemoryMapper::getPageProt(page) & (store ? PROT_WRITE : PROT_READ)) == 0) {
      result = NO_PERMISSION;
      return;
    }
    // The holder forms the upper half: holder 2 and subject address 0x10001000 give 0x210001000.
    hostAddress[i] = (static_cast<std::uint64_t>(holder) << 32) + subjectAddress;
  }

  // A byte-reversed instruction in little-endian mode cancels out to most significant byte first.
  // With width 4, 0x11223344 is stored as 11 22 33 44 (shifts 24, 16, 8, 0), or when reversed as
  // 44 33 22 11 (shifts 0, 8, 16, 24).
  bool reversed = row->byteReversed != littleEndian;
  if (store) {
    std::uint64_t value = storedValue(*row, word, state);
    for (unsigned i = 0; i < row->width; ++i) {
      unsigned shift = 8 * (reversed ? i : row->width - 1 - i);
      *reinterpret_cast<volatile std::uint8_t*>(hostAddress[i]) = static_cast<std::uint8_t>(value >> shift);
    }
  } else {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < row->width; ++i) {
      unsigned shift = 8 * (reversed ? i : row->width - 1 - i);
      value |= static_cast<std::uint64_t>(*reinterpret_cast<volatile std::uint8_t*>(hostAddress[i])) << shift;
    }
    // Moves the sign bit to bit 63 and back with an arithmetic shift: for width 2, 0x8000 is
    // shifted by 48 both ways and becomes 0xFFFFFFFFFFFF8000.
    if (row->data == PowerPCData::GprSigned && row->width < 8) {
      const unsigned unused = 64 - 8 * row->width;
      value = static_cast<std::uint64_t>(static_cast<std::int64_t>(value << unused) >> unused);
    }
    state->setGpr(powerPCFieldRT(word), value);
  }
  // Comes after the store has read its source, so a store whose source is also RA writes the old
  // value.
  if (row->addressRule == PowerPCAddressRule::RAUpdated) state->setGpr(powerPCFieldRA(word), address);
  state->setNip(state->getNip() + 4);
  result = EXECUTED;
}

TargetInterpreter* createStoreTargetInterpreter() { return new StoreTargetInterpreter(); }
