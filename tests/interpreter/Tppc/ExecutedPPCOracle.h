#pragma once

#include <ucontext.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"

// The executed oracle of the PowerPC target interpreter: PowerPC words run two ways from
// one register image and compared.
//
// Natively, all the words of a batch lie in one fake block entered through the run glue.
// Around each word the block loads the word's entry image into the processor (GPRs but r1,
// r2 and r13, CR, XER, LR, CTR, FPRs, FPSCR, VRs and VSCR) and stores the processor's state
// into the word's native result image; LR, the stack, the TOC and the thread pointer the
// glue needs are kept apart. The long load and store sequences are two routines of the
// block that each word's code calls, so the block stays short to translate. Interpreted, `run` is called on a copy of the entry image with
// NIP at the word in the block. The two results are compared whole, bit for bit, with the
// memory window the words' addresses point into and NIP.
//
// A branch lands in a landing area of the block: runs of slots between the groups of
// words, each slot storing the image of the word that branched and recording the slot it
// was entered at, which gives the native NIP. A branch not taken falls through to the
// word's own store.
namespace ppcoracle {

// A register image as the kernel lays it out, with its own vector area.
struct Image {
  ExceptionState state;
  vrregset_t vectors;
  std::uint64_t landed;  // a native run's landing slot when its branch was taken (from 1; a low slot k
                         // -1 - k), else 0
};

// Where a branch word aims. None: the word runs as given. Displacement: its LI or BD field is
// set to reach a landing slot near it (AA cleared). Absolute: a b word's LI field is set to a
// slot of the landing area at a fixed low address (AA set). ThroughLr, ThroughCtr: the entry
// image's LR or CTR holds a landing slot's address, its two low bits random.
enum class Aim { None, Displacement, Absolute, ThroughLr, ThroughCtr };

// The memory the words may address: one 256-byte chunk per word, above 4 GiB.
constexpr std::size_t CHUNK_BYTES = 256;

// The second page of a case's pair in the memory-window classes.
enum class SecondPage { ReadWrite, ReadOnly, Unmapped };

// One word with its entry image.
struct Case {
  std::uint32_t word;
  Image entry;
  Aim aim = Aim::None;
  SecondPage second = SecondPage::ReadWrite;
  // When not 0: the interpreter runs this word instead, with MSR[LE] set in its image (from
  // a copy of the word in little-endian order), against `word` run natively.
  std::uint32_t littleEndianWord = 0;
  // When not 0: a second native word after `word`, which the interpreted word stands for
  // with it.
  std::uint32_t nativeFollower = 0;
};

// The pool of images and words of the random-word classes, from a seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next();
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  bool coin() { return (next() & 1) != 0; }
  // A register the harness gives the words (never r1, r2 or r13).
  unsigned gpr();
  // Uniform with boundary values mixed in (0, 1, -1, the word and doubleword edges).
  std::uint64_t gprValue();
  // A VSCR word with NJ and SAT either way.
  std::uint32_t vscrWord() { return static_cast<std::uint32_t>((coin() ? 0x10000 : 0) | (coin() ? 1 : 0)); }
  // A whole random image (GPRs, XER, CR, CTR, LR, FPRs, FPSCR, VRs, VSCR).
  void fill(Image& image);

 private:
  std::uint64_t state;
};

// An mtvscr word's source in the case's entry image made a VSCR value as mfvscr gives it (NJ
// and SAT either way, the rest 0), which the processor's VSCR and the image's whole quadword
// keep alike; any other word's case is left as it is.
void asVscrSource(Random& random, Case& c);

// How many words a class runs: at least 4096, times VEXA_PPC_RANDOM_SCALE when set.
unsigned classCount();

// Runs the cases natively and interpreted (chunk i of the window belongs to case i) and
// returns one description per case whose results differ (empty when all agree).
std::vector<std::string> compare(std::vector<Case>& cases, std::uint64_t seed);

// The memory-window classes: case i owns a pair of 4096-byte pages below 4 GiB, mapped
// natively and held in the subject page map alike, the first writable, the second as the
// case says. A word whose native access faults is skipped natively (its NIP stays); the
// interpreter must then stop it with 2 or 3, else complete it. Compared as `compare` does,
// with each case's pair.
constexpr std::size_t PAIR_BYTES = 8192;
std::vector<std::string> compareInPairs(std::vector<Case>& cases, std::uint64_t seed);
std::uint64_t pairAddress(std::size_t i);

// The window's address of chunk i (for words that address memory).
std::uint64_t chunkAddress(std::size_t i);
// Room for at least `count` chunks.
void reserveWindow(std::size_t count);

}  // namespace ppcoracle
