#include "ExecutedPPCOracle.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace ppcoracle {

namespace {

// Offsets of the image's registers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::int32_t GPR_AT = offsetof(ucontext_t, uc_mcontext.gp_regs);
constexpr std::int32_t FPR_AT = offsetof(ucontext_t, uc_mcontext.fp_regs);
constexpr std::int32_t VREGS_AT = offsetof(ucontext_t, uc_mcontext.v_regs);
constexpr std::int32_t VSCR_AT = offsetof(vrregset_t, vscr);
constexpr std::int32_t VRSAVE_AT = offsetof(vrregset_t, vrsave);
constexpr std::uint32_t SPR_VRSAVE = 256;
#pragma GCC diagnostic pop
constexpr unsigned CTR = 35, LR = 36, XER = 37, CR = 38, NIP = 32;
constexpr std::int32_t gprAt(unsigned n) { return GPR_AT + 8 * static_cast<std::int32_t>(n); }
constexpr std::int32_t fprAt(unsigned n) { return FPR_AT + 8 * static_cast<std::int32_t>(n); }
constexpr bool keptApart(unsigned n) { return n == 1 || n == 2 || n == 13; }

// Red-zone slots below the glue's stack pointer.
constexpr std::int32_t SAVED_LR = -8, SAVED_R12 = -16, SAVED_R3 = -24, SAVED_R4 = -32, SAVED_FPSCR = -40,
                       SAVED_VSCR = -64, SAVED_VRSAVE = -72, CURRENT_IMAGE = -80, CONTINUATION = -88,
                       LANDED_SLOT = -96;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::int32_t LANDED_AT = offsetof(Image, landed);
#pragma GCC diagnostic pop

// The block's layout: a landing area of SLOTS slots before every GROUP words and after the
// last; a slot is SLOT_WORDS words.
constexpr std::size_t GROUP = 8, SLOTS = 16;

class Mapping {
 public:
  Mapping(std::size_t bytes, void* hint = nullptr, int protection = PROT_READ | PROT_WRITE | PROT_EXEC)
      : bytes(bytes) {
    memory = mmap(hint, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
  }
  ~Mapping() { munmap(memory, bytes); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  unsigned char* bytesAt() const { return static_cast<unsigned char*>(memory); }
  std::size_t size() const { return bytes; }

 private:
  void* memory;
  std::size_t bytes;
};

std::unique_ptr<Mapping> window;

void put(std::vector<std::uint32_t>& code, std::uint32_t word) { code.push_back(word); }

// r12 := address, with r12 alone: five words, at `at` when given.
void materialise(std::vector<std::uint32_t>& code, std::uint64_t address, std::size_t at = SIZE_MAX) {
  const std::uint32_t words[] = {ppcLis(12, static_cast<std::int16_t>(address >> 48)),
                                 ppcOri(12, 12, (address >> 32) & 0xFFFF), ppcRldicr(12, 12, 32, 31),
                                 ppcOris(12, 12, (address >> 16) & 0xFFFF), ppcOri(12, 12, address & 0xFFFF)};
  for (std::size_t i = 0; i < 5; ++i) {
    if (at == SIZE_MAX) {
      put(code, words[i]);
    } else {
      code[at + i] = words[i];
    }
  }
}

// The processor's state but LR, CTR, r0 and r12 from the image r12 points to, r0 and r11
// used on the way (r11 loaded last of them). A routine of the block, called with bl: every
// word loads its image through it, so the block holds its long load sequence once.
void emitLoadRoutine(std::vector<std::uint32_t>& code) {
  put(code, ppcLfd(0, fprAt(32), 12));
  put(code, ppcMtfsf(0xFF, 0));
  put(code, ppcLd(11, VREGS_AT, 12));
  put(code, ppcLi(0, VSCR_AT));
  put(code, ppcLvx(0, 11, 0));
  put(code, ppcMtvscr(0));
  put(code, ppcLwz(0, VRSAVE_AT, 11));
  put(code, ppcMtspr(SPR_VRSAVE, 0));
  for (unsigned n = 0; n < 32; ++n) {
    put(code, ppcLi(0, static_cast<std::int32_t>(16 * n)));
    put(code, ppcLvx(n, 11, 0));
  }
  for (unsigned n = 0; n < 32; ++n) put(code, ppcLfd(n, fprAt(n), 12));
  put(code, ppcLd(0, gprAt(CR), 12));
  put(code, ppcMtcrf(0xFF, 0));
  put(code, ppcLd(0, gprAt(XER), 12));
  put(code, ppcMtxer(0));
  for (unsigned n = 1; n < 32; ++n) {
    if (!keptApart(n) && n != 12) put(code, ppcLd(n, gprAt(n), 12));
  }
  put(code, ppcBlr());
}

// The image's whole state into the processor: the routine at `routine` (a word index), then
// LR, CTR, r0 and r12, which its call and return need.
void emitLoad(std::vector<std::uint32_t>& code, const Image& image, std::size_t routine) {
  materialise(code, reinterpret_cast<std::uint64_t>(&image.state));
  put(code, 0);  // the call, placed once the routine's place is known
  code.back() = ppcBl(static_cast<std::int32_t>(4 * (static_cast<std::int64_t>(routine) -
                                                     static_cast<std::int64_t>(code.size() - 1))));
  put(code, ppcLd(0, gprAt(LR), 12));
  put(code, ppcMtlr(0));
  put(code, ppcLd(0, gprAt(CTR), 12));
  put(code, ppcMtctr(0));
  put(code, ppcLd(0, gprAt(0), 12));
  put(code, ppcLd(12, gprAt(12), 12));
}

// The processor's state into the image r12 points to; r12's own value is in SAVED_R12. With
// `all` false, r0 and LR are left to the caller, which stored them before calling it.
void emitStoreBody(std::vector<std::uint32_t>& code, bool all = true) {
  for (unsigned n = all ? 0 : 1; n < 32; ++n) {
    if (!keptApart(n) && n != 12) put(code, ppcStd(n, gprAt(n), 12));
  }
  put(code, ppcLd(0, SAVED_R12, 1));
  put(code, ppcStd(0, gprAt(12), 12));
  put(code, ppcMfcr(0));
  put(code, ppcStd(0, gprAt(CR), 12));
  put(code, ppcMfxer(0));
  put(code, ppcStd(0, gprAt(XER), 12));
  if (all) {
    put(code, ppcMflr(0));
    put(code, ppcStd(0, gprAt(LR), 12));
  }
  put(code, ppcMfctr(0));
  put(code, ppcStd(0, gprAt(CTR), 12));
  for (unsigned n = 0; n < 32; ++n) put(code, ppcStfd(n, fprAt(n), 12));
  put(code, ppcMffs(0));
  put(code, ppcStfd(0, fprAt(32), 12));
  put(code, ppcLi(0, 0));
  put(code, ppcStw(0, fprAt(32), 12));  // FPSCR is the slot's low word
  put(code, ppcLd(11, VREGS_AT, 12));
  put(code, ppcMfspr(0, SPR_VRSAVE));
  put(code, ppcStw(0, VRSAVE_AT, 11));
  for (unsigned n = 0; n < 32; ++n) {
    put(code, ppcLi(0, static_cast<std::int32_t>(16 * n)));
    put(code, ppcStvx(n, 11, 0));
  }
  put(code, ppcMfvscr(0));
  put(code, ppcLi(0, VSCR_AT));
  put(code, ppcStvx(0, 11, 0));
}

// The store routine of the block, called with bl once r0 and LR are stored.
void emitStoreRoutine(std::vector<std::uint32_t>& code) {
  emitStoreBody(code, false);
  put(code, ppcBlr());
}

// The processor's state into the image: r12 kept, r0 and LR stored, then the routine at
// `routine` (a word index) stores the rest.
void emitStore(std::vector<std::uint32_t>& code, const Image& image, std::size_t routine) {
  put(code, ppcStd(12, SAVED_R12, 1));
  materialise(code, reinterpret_cast<std::uint64_t>(&image.state));
  put(code, ppcStd(0, gprAt(0), 12));
  put(code, ppcMflr(0));
  put(code, ppcStd(0, gprAt(LR), 12));
  put(code, 0);
  code.back() = ppcBl(static_cast<std::int32_t>(4 * (static_cast<std::int64_t>(routine) -
                                                     static_cast<std::int64_t>(code.size() - 1))));
}

void bindVectors(Image& image) { image.state.uc_mcontext.v_regs = &image.vectors; }

// The landing slots' common code: the image of the word that branched, the slot it entered,
// back to the word's continuation.
void emitLandingStore(std::vector<std::uint32_t>& code) {
  put(code, ppcLd(12, CURRENT_IMAGE, 1));
  emitStoreBody(code);
  put(code, ppcLd(0, LANDED_SLOT, 1));
  put(code, ppcStd(0, LANDED_AT, 12));
  put(code, ppcLd(0, CONTINUATION, 1));
  put(code, ppcMtctr(0));
  put(code, ppcBctr());
}

// A landing slot numbered `number`: r12 kept, the number recorded, then the common code
// (its b placed later at the returned index).
std::size_t emitSlot(std::vector<std::uint32_t>& code, std::int32_t number) {
  put(code, ppcStd(12, SAVED_R12, 1));
  put(code, ppcLi(12, number));
  put(code, ppcStd(12, LANDED_SLOT, 1));
  put(code, 0);
  return code.size() - 1;
}

// The landing area of the absolute branches, at a fixed low address that an LI field
// reaches: LOW_SLOTS slots and their own common code, made once. Slot k records -1 - k.
constexpr std::uint64_t LOW_AREA_ADDRESS = 0x01000000;
constexpr std::size_t LOW_SLOTS = 16;

const Mapping& lowArea() {
  static const std::unique_ptr<Mapping> area = [] {
    std::vector<std::uint32_t> code;
    std::vector<std::size_t> branches;
    for (std::size_t k = 0; k < LOW_SLOTS; ++k) branches.push_back(emitSlot(code, -1 - static_cast<std::int32_t>(k)));
    const std::size_t common = code.size();
    emitLandingStore(code);
    for (std::size_t at : branches) code[at] = ppcB(static_cast<std::int32_t>(4 * (common - at)));
    auto mapping = std::make_unique<Mapping>(code.size() * 4, reinterpret_cast<void*>(LOW_AREA_ADDRESS));
    if (reinterpret_cast<std::uint64_t>(mapping->bytesAt()) != LOW_AREA_ADDRESS) std::abort();
    std::memcpy(mapping->bytesAt(), code.data(), code.size() * 4);
    makeInstructionsVisible(mapping->bytesAt(), mapping->bytesAt() + code.size() * 4);
    return mapping;
  }();
  return *area;
}

// The address of low slot k.
constexpr std::uint64_t lowSlotAddress(std::size_t k) { return LOW_AREA_ADDRESS + 16 * k; }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

// The instruction a word is, by the description's rows.
std::string describe(std::uint32_t word) {
  std::string name = "?";
  // The row of the word, or of its form without Rc (a record form), named with its dot.
  for (std::uint32_t plain : {word, word & ~1u}) {
    for (const PowerPCEncoding& row : powerPCEncodings) {
      if (name == "?" && row.matches(plain)) name = std::string(row.mnemonic) + (plain != word ? "." : "");
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s (0x%08x: RT %u RA %u RB %u FXM 0x%02x OE %u Rc %u)", name.c_str(), word,
                (word >> 21) & 31, (word >> 16) & 31, (word >> 11) & 31, (word >> 12) & 0xFF, (word >> 10) & 1,
                word & 1);
  return text;
}

void compareField(std::string& out, const char* name, unsigned n, std::uint64_t entry, std::uint64_t native,
                  std::uint64_t interpreted) {
  if (native == interpreted) return;
  char label[16];
  std::snprintf(label, sizeof label, name, n);
  out += std::string("  ") + label + ": entry " + hex(entry) + ", native " + hex(native) + ", interpreted " +
         hex(interpreted) + "\n";
}

std::uint64_t bitsOf(const double& value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string differences(const Image& entry, const Image& native, const Image& interpreted) {
  std::string out;
  const auto& e = entry.state.uc_mcontext;
  const auto& a = native.state.uc_mcontext;
  const auto& b = interpreted.state.uc_mcontext;
  for (unsigned n = 0; n < 32; ++n) compareField(out, "r%u", n, e.gp_regs[n], a.gp_regs[n], b.gp_regs[n]);
  compareField(out, "nip", 0, e.gp_regs[NIP], a.gp_regs[NIP], b.gp_regs[NIP]);
  compareField(out, "ctr", 0, e.gp_regs[CTR], a.gp_regs[CTR], b.gp_regs[CTR]);
  compareField(out, "lr", 0, e.gp_regs[LR], a.gp_regs[LR], b.gp_regs[LR]);
  compareField(out, "xer", 0, e.gp_regs[XER], a.gp_regs[XER], b.gp_regs[XER]);
  compareField(out, "cr", 0, e.gp_regs[CR], a.gp_regs[CR], b.gp_regs[CR]);
  for (unsigned n = 0; n < 33; ++n) {
    compareField(out, n == 32 ? "fpscr" : "f%u", n, bitsOf(e.fp_regs[n]), bitsOf(a.fp_regs[n]), bitsOf(b.fp_regs[n]));
  }
  for (unsigned n = 0; n < 32; ++n) {
    for (unsigned half = 0; half < 2; ++half) {
      std::uint64_t values[3];
      const vrregset_t* areas[] = {&entry.vectors, &native.vectors, &interpreted.vectors};
      for (unsigned i = 0; i < 3; ++i) std::memcpy(&values[i], &areas[i]->vrregs[n][2 * half], 8);
      compareField(out, half == 0 ? "v%u high" : "v%u low", n, values[0], values[1], values[2]);
    }
  }
  std::uint64_t vscr[3];
  const vrregset_t* areas[] = {&entry.vectors, &native.vectors, &interpreted.vectors};
  for (unsigned i = 0; i < 3; ++i) {
    std::uint32_t words[4];
    std::memcpy(words, &areas[i]->vscr, sizeof words);
    vscr[i] = static_cast<std::uint64_t>(words[0] | words[1] | words[2]) << 32 | words[3];
  }
  compareField(out, "vscr", 0, vscr[0], vscr[1], vscr[2]);
  compareField(out, "vrsave", 0, entry.vectors.vrsave, native.vectors.vrsave, interpreted.vectors.vrsave);
  return out;
}

}  // namespace

std::uint64_t Random::next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

unsigned Random::gpr() {
  for (;;) {
    unsigned n = static_cast<unsigned>(below(32));
    if (!keptApart(n)) return n;
  }
}

std::uint64_t Random::gprValue() {
  static const std::uint64_t edges[] = {0, 1, ~0ull, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1ull << 32, 1ull << 63,
                                        0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFF80000000ull, 2};
  if (below(3) == 0) return edges[below(sizeof edges / sizeof edges[0])];
  return next();
}

void Random::fill(Image& image) {
  std::memset(&image, 0, sizeof image);
  bindVectors(image);
  auto& m = image.state.uc_mcontext;
  for (unsigned n = 0; n < 32; ++n) m.gp_regs[n] = gprValue();
  m.gp_regs[XER] = below(8) << 29 | below(128);  // SO, OV, CA in every combination; the byte count
  m.gp_regs[CR] = next() & 0xFFFFFFFF;
  static const std::uint64_t counts[] = {0, 1};
  m.gp_regs[CTR] = below(4) == 0 ? counts[below(2)] : gprValue();
  m.gp_regs[LR] = next();
  static const std::uint64_t doubles[] = {
      0, 1ull << 63, 1, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
      0x3FF0000000000000ull, 0xBFF0000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
      0x7FF8000000000123ull, 0xFFF4000000000456ull, 0x000FFFFFFFFFFFFFull};
  for (unsigned n = 0; n < 32; ++n) {
    const std::uint64_t bits = below(2) == 0 ? doubles[below(sizeof doubles / sizeof doubles[0])] : next();
    std::memcpy(&m.fp_regs[n], &bits, sizeof bits);
  }
  // RN 0 to 3, exception bits random, the enables off.
  const std::uint64_t fpscr = (next() & 0x9FFFF700u) | below(4);
  std::memcpy(&m.fp_regs[32], &fpscr, sizeof fpscr);
  // Lane edges: of the bytes, halfwords and words, and as singles (zero, denormals, one,
  // infinity, NaNs).
  static const std::uint32_t lanes[] = {0,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7F7F7F7F, 0x80808080,
                                        0x00FF00FF, 0x7FFF8000, 0x01000080, 0x00000001, 0x807FFFFF, 0x3F800000,
                                        0x7F800000, 0xFF800000, 0x7FC00000, 0x00400000};
  for (unsigned n = 0; n < 32; ++n) {
    for (unsigned i = 0; i < 4; ++i) {
      image.vectors.vrregs[n][i] = below(3) == 0 ? lanes[below(sizeof lanes / sizeof lanes[0])]
                                                 : static_cast<std::uint32_t>(next());
    }
  }
  std::uint32_t vscr[4] = {0, 0, 0, vscrWord()};
  std::memcpy(&image.vectors.vscr, vscr, sizeof vscr);
  image.vectors.vrsave = coin() ? 0 : static_cast<std::uint32_t>(next());
}

void asVscrSource(Random& random, Case& c) {
  if ((c.word & ~(31u << 11)) != ppcMtvscr(0)) return;
  const std::uint32_t quadword[4] = {0, 0, 0, random.vscrWord()};
  std::memcpy(c.entry.vectors.vrregs[(c.word >> 11) & 31], quadword, sizeof quadword);
}

unsigned classCount() {
  unsigned scale = 1;
  if (const char* text = std::getenv("VEXA_PPC_RANDOM_SCALE")) scale = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  return 4096 * (scale == 0 ? 1 : scale);
}

void reserveWindow(std::size_t count) {
  const std::size_t bytes = (count * CHUNK_BYTES + 0xFFFF) & ~std::size_t{0xFFFF};
  if (window && window->size() >= bytes) return;
  window.reset();
  // Above 4 GiB, where the memory check does not look.
  window = std::make_unique<Mapping>(bytes, reinterpret_cast<void*>(0x5000000000ull), PROT_READ | PROT_WRITE);
  if (reinterpret_cast<std::uint64_t>(window->bytesAt()) <= 0xFFFFFFFFu) std::abort();
}

std::uint64_t chunkAddress(std::size_t i) { return reinterpret_cast<std::uint64_t>(window->bytesAt()) + i * CHUNK_BYTES; }

namespace {

// The memory the cases address: a chunk per case, or a pair of pages per case.
struct Memory {
  unsigned char* bytes;
  std::size_t perCase;
  bool pairs;
};

constexpr std::uint64_t PAIRS_ADDRESS = 0x60000000;
constexpr std::size_t PAGE = 4096;

// Whether page p (0 or 1) of case i's share is there natively.
bool present(const Memory& memory, const std::vector<Case>& cases, std::size_t at) {
  if (!memory.pairs || at % memory.perCase < PAGE) return true;
  return cases[at / memory.perCase].second != SecondPage::Unmapped;
}

bool writable(const Memory& memory, const std::vector<Case>& cases, std::size_t at) {
  if (!memory.pairs || at % memory.perCase < PAGE) return true;
  return cases[at / memory.perCase].second == SecondPage::ReadWrite;
}

// The native run's faults: the word addresses in order, and which of them faulted.
const std::uint64_t* faultWordAddresses = nullptr;
const std::uint64_t* faultResumeAddresses = nullptr;
unsigned char* faultedWords = nullptr;
std::size_t faultWordCount = 0;

void skipFaultingWord(int, siginfo_t*, void* raw) {
  ucontext_t* context = static_cast<ucontext_t*>(raw);
  const std::uint64_t pc = context->uc_mcontext.gp_regs[NIP];
  std::size_t low = 0, high = faultWordCount;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (faultWordAddresses[middle] < pc) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == faultWordCount || faultWordAddresses[low] != pc) {
    signal(SIGSEGV, SIG_DFL);  // not a word's access: fault again, for real
    return;
  }
  faultedWords[low] = 1;
  context->uc_mcontext.gp_regs[NIP] = faultResumeAddresses[low];
}

std::vector<std::string> compareIn(std::vector<Case>& cases, std::uint64_t seed, const Memory& layout);

}  // namespace

std::uint64_t pairAddress(std::size_t i) { return PAIRS_ADDRESS + i * PAIR_BYTES; }

std::vector<std::string> compareInPairs(std::vector<Case>& cases, std::uint64_t seed) {
  const std::size_t bytes = cases.size() * PAIR_BYTES;
  Mapping pairs(bytes, reinterpret_cast<void*>(PAIRS_ADDRESS), PROT_READ | PROT_WRITE);
  if (reinterpret_cast<std::uint64_t>(pairs.bytesAt()) != PAIRS_ADDRESS) std::abort();
  ensurePageMaps();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // FPSCR[VX] as the processor keeps it, from its causes: a native fault's return, which
    // loads FPSCR from the signal frame, sets it so.
    std::uint64_t fpscr;
    std::memcpy(&fpscr, &cases[i].entry.state.uc_mcontext.fp_regs[32], sizeof fpscr);
    fpscr = (fpscr & ~std::uint64_t{0x20000000}) | ((fpscr & 0x01F80700) != 0 ? 0x20000000 : 0);
    std::memcpy(&cases[i].entry.state.uc_mcontext.fp_regs[32], &fpscr, sizeof fpscr);
    const std::uint64_t first = pairAddress(i), second = first + PAGE;
    subjectPageMap[first >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, false);
    subjectPageMap[second >> SUBJECT_PAGE_SHIFT] =
        cases[i].second == SecondPage::Unmapped
            ? INITIAL_PAGE_MAP_ENTRY
            : mappedPageEntry(0, true, cases[i].second == SecondPage::ReadWrite, false, false);
  }
  std::vector<std::string> mismatches = compareIn(cases, seed, Memory{pairs.bytesAt(), PAIR_BYTES, true});
  resetPageMapsForTesting();
  return mismatches;
}

std::vector<std::string> compare(std::vector<Case>& cases, std::uint64_t seed) {
  reserveWindow(cases.size());
  return compareIn(cases, seed, Memory{window->bytesAt(), CHUNK_BYTES, false});
}

namespace {

std::vector<std::string> compareIn(std::vector<Case>& cases, std::uint64_t seed, const Memory& layout) {
  hostHasAltivec = true;  // the processor's VSCR is loaded from each image, as natively
  const std::size_t memoryBytes = cases.size() * layout.perCase;
  unsigned char* memory = layout.bytes;
  Random fillBytes(seed ^ 0xC0FFEEull);
  for (std::size_t i = 0; i < memoryBytes; i += 8) {
    const std::uint64_t value = fillBytes.next() | 0x0101010101010101ull;  // no zero byte: a cleared block shows
    std::memcpy(memory + i, &value, 8);
  }
  std::vector<unsigned char> pristine(memory, memory + memoryBytes);
  if (layout.pairs) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      unsigned char* second = memory + i * layout.perCase + PAGE;
      if (cases[i].second == SecondPage::Unmapped) munmap(second, PAGE);
      if (cases[i].second == SecondPage::ReadOnly) mprotect(second, PAGE, PROT_READ);
    }
  }

  std::vector<std::unique_ptr<Image>> native(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bindVectors(cases[i].entry);
    native[i] = std::make_unique<Image>(cases[i].entry);
    bindVectors(*native[i]);
  }

  // The native block: the words in groups, a landing area before each group and after the
  // last, the common landing code after the block's return.
  std::vector<std::uint32_t> code;
  put(code, ppcMflr(0));
  put(code, ppcStd(0, SAVED_LR, 1));
  put(code, ppcStd(3, SAVED_R3, 1));
  put(code, ppcStd(4, SAVED_R4, 1));
  put(code, ppcMffs(0));
  put(code, ppcStfd(0, SAVED_FPSCR, 1));
  put(code, ppcMfvscr(0));
  put(code, ppcLi(0, SAVED_VSCR));
  put(code, ppcStvx(0, 1, 0));
  put(code, ppcMfspr(0, SPR_VRSAVE));
  put(code, ppcStd(0, SAVED_VRSAVE, 1));
  // The load and store routines every word's code calls, jumped over.
  const std::size_t overRoutines = code.size();
  put(code, 0);
  const std::size_t loadRoutine = code.size();
  emitLoadRoutine(code);
  const std::size_t storeRoutine = code.size();
  emitStoreRoutine(code);
  code[overRoutines] = ppcB(static_cast<std::int32_t>(4 * (code.size() - overRoutines)));
  std::vector<std::size_t> slots, toCommon, wordAt(cases.size()), continuationAt(cases.size()), fixupAt(cases.size());
  auto emitArea = [&]() {
    const std::size_t over = code.size();
    put(code, 0);
    for (std::size_t s = 0; s < SLOTS; ++s) {
      slots.push_back(code.size());
      toCommon.push_back(emitSlot(code, static_cast<std::int32_t>(slots.size())));
    }
    code[over] = ppcB(static_cast<std::int32_t>(4 * (code.size() - over)));
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % GROUP == 0) emitArea();
    materialise(code, reinterpret_cast<std::uint64_t>(&native[i]->state));
    put(code, ppcStd(12, CURRENT_IMAGE, 1));
    fixupAt[i] = code.size();
    materialise(code, 0);
    put(code, ppcStd(12, CONTINUATION, 1));
    emitLoad(code, cases[i].entry, loadRoutine);
    wordAt[i] = code.size();
    put(code, cases[i].word);
    if (cases[i].nativeFollower != 0) put(code, cases[i].nativeFollower);
    emitStore(code, *native[i], storeRoutine);
    continuationAt[i] = code.size();
  }
  emitArea();
  put(code, ppcLd(0, SAVED_VRSAVE, 1));
  put(code, ppcMtspr(SPR_VRSAVE, 0));
  put(code, ppcLi(0, SAVED_VSCR));
  put(code, ppcLvx(0, 1, 0));
  put(code, ppcMtvscr(0));
  put(code, ppcLfd(0, SAVED_FPSCR, 1));
  put(code, ppcMtfsf(0xFF, 0));
  put(code, ppcLd(3, SAVED_R3, 1));
  put(code, ppcLd(4, SAVED_R4, 1));
  put(code, ppcLd(0, SAVED_LR, 1));
  put(code, ppcMtlr(0));
  put(code, ppcBlr());
  // A slot's image store: the image of the word that branched, the slot, back to its
  // continuation.
  const std::size_t common = code.size();
  emitLandingStore(code);
  for (std::size_t at : toCommon) {
    const std::int64_t distance = 4 * (static_cast<std::int64_t>(common) - static_cast<std::int64_t>(at));
    if (distance >= (1 << 25)) std::abort();  // beyond b's reach: too many words for one block
    code[at] = ppcB(static_cast<std::int32_t>(distance));
  }
  // Branch words by displacement: a slot of the area before or after the word's group.
  Random aims(seed ^ 0xA1A5ull);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].aim == Aim::Absolute) {
      lowArea();
      std::uint32_t& word = code[wordAt[i]];
      const std::uint64_t target = lowSlotAddress(aims.below(LOW_SLOTS));
      word = (word & ~0x03FFFFFFu) | static_cast<std::uint32_t>(target & 0x03FFFFFCu) | 2 | (word & 1);
      cases[i].word = word;
      continue;
    }
    if (cases[i].aim != Aim::Displacement) continue;
    const std::size_t area = i / GROUP + (aims.coin() ? 1 : 0);
    const std::size_t slot = slots[area * SLOTS + aims.below(SLOTS)];
    const std::int64_t distance = 4 * (static_cast<std::int64_t>(slot) - static_cast<std::int64_t>(wordAt[i]));
    std::uint32_t& word = code[wordAt[i]];
    if ((word >> 26) == 16) {
      if (distance < -0x8000 || distance >= 0x8000) std::abort();
      word = (word & ~0xFFFFu) | (static_cast<std::uint32_t>(distance) & 0xFFFCu) | (word & 1);
    } else {
      word = (word & ~0x03FFFFFFu) | (static_cast<std::uint32_t>(distance) & 0x03FFFFFCu) | (word & 1);
    }
    cases[i].word = word;
  }
  Mapping block(code.size() * 4);
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(block.bytesAt());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    materialise(code, base + 4 * continuationAt[i], fixupAt[i]);
    Image& entry = cases[i].entry;
    entry.state.setNip(base + 4 * wordAt[i]);
    const std::uint64_t slot = base + 4 * slots[aims.below(slots.size())] + aims.below(4);
    if (cases[i].aim == Aim::ThroughLr) entry.state.uc_mcontext.gp_regs[LR] = slot;
    if (cases[i].aim == Aim::ThroughCtr) entry.state.uc_mcontext.gp_regs[CTR] = slot;
    native[i]->state.setNip(base + 4 * wordAt[i] + (cases[i].nativeFollower != 0 ? 8 : 4));
    native[i]->landed = 0;
  }
  std::memcpy(block.bytesAt(), code.data(), code.size() * 4);
  makeInstructionsVisible(block.bytesAt(), block.bytesAt() + code.size() * 4);
  std::vector<std::uint64_t> wordAddresses(cases.size()), resumeAddresses(cases.size());
  std::vector<unsigned char> faulted(cases.size(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    wordAddresses[i] = base + 4 * wordAt[i];
    resumeAddresses[i] = native[i]->state.getNip();
  }
  {
    // A word's fault skips it (and its follower); its image is stored as the fault left it.
    faultWordAddresses = wordAddresses.data();
    faultResumeAddresses = resumeAddresses.data();
    faultedWords = faulted.data();
    faultWordCount = cases.size();
    struct sigaction skip {}, previous {};
    skip.sa_sigaction = &skipFaultingWord;
    skip.sa_flags = SA_SIGINFO | SA_NODEFER;
    if (layout.pairs) sigaction(SIGSEGV, &skip, &previous);
    ThreadContext* context = new ThreadContext();
    context->initialise();
    BasicBlock entry(reinterpret_cast<TargetCode>(block.bytesAt()));
    runGlue(&entry, context);
    delete context;
    if (layout.pairs) sigaction(SIGSEGV, &previous, nullptr);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (faulted[i] != 0) native[i]->state.setNip(wordAddresses[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::int64_t landed = static_cast<std::int64_t>(native[i]->landed);
    if (landed < 0) {
      native[i]->state.setNip(lowSlotAddress(static_cast<std::size_t>(-1 - landed)));
    } else if (landed != 0) {
      native[i]->state.setNip(base + 4 * slots[landed - 1]);
    }
  }
  std::vector<unsigned char> nativeMemory(pristine);
  for (std::size_t at = 0; at < memoryBytes; at += PAGE) {
    if (present(layout, cases, at)) std::memcpy(nativeMemory.data() + at, memory + at, std::min(PAGE, memoryBytes - at));
    if (writable(layout, cases, at)) std::memcpy(memory + at, pristine.data() + at, std::min(PAGE, memoryBytes - at));
  }

  // Interpreted, word by word, at the words in the block (a little-endian word at its own
  // copy, its NIP then read as the block's).
  std::vector<std::uint32_t> littleEndianCode(cases.size());
  std::vector<std::string> mismatches;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Image interpreted(cases[i].entry);
    bindVectors(interpreted);
    const std::uint64_t ownWord = reinterpret_cast<std::uint64_t>(&littleEndianCode[i]);
    if (cases[i].littleEndianWord != 0) {
      littleEndianCode[i] = __builtin_bswap32(cases[i].littleEndianWord);
      interpreted.state.uc_mcontext.gp_regs[33] |= 1;  // MSR[LE]
      interpreted.state.setNip(ownWord);
    }
    TargetInterpreter* interpreter = createPPCTargetInterpreter();
    interpreter->run(nullptr, &interpreted.state);
    const std::uint32_t result = interpreter->getResult();
    delete interpreter;
    if (cases[i].littleEndianWord != 0) {
      interpreted.state.uc_mcontext.gp_regs[33] = cases[i].entry.state.uc_mcontext.gp_regs[33];
      if (interpreted.state.getNip() == ownWord) interpreted.state.setNip(wordAddresses[i]);
      if (interpreted.state.getNip() == ownWord + 4) interpreted.state.setNip(resumeAddresses[i]);
    } else if (cases[i].nativeFollower != 0 && interpreted.state.getNip() == wordAddresses[i] + 4) {
      interpreted.state.setNip(resumeAddresses[i]);
    }
    std::string out = differences(cases[i].entry, *native[i], interpreted);
    const bool refused = result == 2 || result == 3;
    if (faulted[i] != 0 ? !refused : result != 0) {
      out += "  result " + std::to_string(result) + (faulted[i] != 0 ? ", the native access faulted\n" : "\n");
    }
    const std::size_t share = layout.perCase;
    const unsigned char* chunkNative = nativeMemory.data() + i * share;
    const unsigned char* chunkInterpreted = memory + i * share;
    for (std::size_t at = 0; at < share; at += 8) {
      if (!present(layout, cases, i * share + at)) continue;
      std::uint64_t a, b, e;
      std::memcpy(&a, chunkNative + at, 8);
      std::memcpy(&b, chunkInterpreted + at, 8);
      std::memcpy(&e, pristine.data() + i * share + at, 8);
      if (a != b) out += "  memory +" + std::to_string(at) + ": entry " + hex(e) + ", native " + hex(a) +
                         ", interpreted " + hex(b) + "\n";
    }
    if (!out.empty()) {
      mismatches.push_back("seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " +
                           describe(cases[i].littleEndianWord != 0 ? cases[i].littleEndianWord : cases[i].word) +
                           (cases[i].littleEndianWord != 0 ? " little-endian" : "") + "\n" + out);
    }
  }
  return mismatches;
}

}  // namespace

}  // namespace ppcoracle
