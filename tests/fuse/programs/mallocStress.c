/* Blocks of many sizes made, grown, shrunk and freed through malloc, realloc and free: the
   small ones from the break, the large ones mapped, grown and moved. Prints checksums and
   counts, never an address. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SLOTS 256
#define ROUNDS 4000

/* The fixed start makes the sequence of slots, sizes and seeds the same in each run, which the
   printed counts and checksum rely on. */
static uint32_t state = 12345;

static uint32_t next(void) {
  state = state * 1103515245u + 12345u;
  /* The low bits of such a generator repeat after short periods, so the lowest eight are dropped. */
  return state >> 8;
}

/* One draw picks both the class and the size within it, so case 0 gives 1, 9, 17 up to 57. Half
   the classes fall to the default, and no size is 0. */
static size_t sizeFor(uint32_t draw) {
  switch (draw % 8) {
    case 0: return 1 + draw % 64;
    case 1: return 64 + draw % 4096;
    case 2: return 4096 + draw % 65536;
    case 3: return 200000 + draw % 600000; /* mapped */
    default: return 16 + draw % 512;
  }
}

static void fill(unsigned char *block, size_t size, uint32_t seed) {
  for (size_t i = 0; i < size; ++i) block[i] = (unsigned char)(seed + i * 7);
}

/* Multiplying at each step makes the result depend on the order of the bytes, not just on their
   values. */
static uint32_t sum(const unsigned char *block, size_t size) {
  uint32_t total = 0;
  for (size_t i = 0; i < size; ++i) total = total * 31 + block[i];
  return total;
}

int main(void) {
  unsigned char *blocks[SLOTS] = {0};
  size_t sizes[SLOTS] = {0};
  uint32_t seeds[SLOTS] = {0};
  unsigned long made = 0, grown = 0, shrunk = 0, freed = 0, broken = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    uint32_t draw = next();
    int slot = (int)(draw % SLOTS);
    /* An empty slot is filled; an occupied one is resized when draw is a multiple of 3, and
       otherwise copied and freed. */
    if (blocks[slot] == NULL) {
      sizes[slot] = sizeFor(next());
      seeds[slot] = next();
      blocks[slot] = malloc(sizes[slot]);
      if (blocks[slot] == NULL) return 2;
      fill(blocks[slot], sizes[slot], seeds[slot]);
      ++made;
    } else if (draw % 3 == 0) {
      size_t keep = sizes[slot];
      size_t size = sizeFor(next());
      /* Only the bytes common to both sizes survive a realloc, and the old block may be gone
         afterwards, so their sum is taken first. */
      uint32_t before = sum(blocks[slot], keep < size ? keep : size);
      unsigned char *moved = realloc(blocks[slot], size);
      if (moved == NULL) return 3;
      if (sum(moved, keep < size ? keep : size) != before) ++broken;
      blocks[slot] = moved;
      if (size > keep) {
        /* Fills just the new tail; the kept bytes stay as they were, so later resizes still check
           old contents. */
        fill(moved + keep, size - keep, seeds[slot] + 1);
        ++grown;
      } else {
        /* An unchanged size counts as shrunk too. */
        ++shrunk;
      }
      sizes[slot] = size;
    } else {
      unsigned char *copy = malloc(sizes[slot]);
      if (copy == NULL) return 4;
      memcpy(copy, blocks[slot], sizes[slot]);
      if (memcmp(copy, blocks[slot], sizes[slot]) != 0) ++broken;
      free(copy);
      free(blocks[slot]);
      blocks[slot] = NULL;
      ++freed;
    }
  }
  uint32_t total = 0;
  for (int slot = 0; slot < SLOTS; ++slot) {
    if (blocks[slot] != NULL) total = total * 17 + sum(blocks[slot], sizes[slot]);
    free(blocks[slot]);
  }
  printf("made %lu grown %lu shrunk %lu freed %lu broken %lu checksum %08x\n", made, grown, shrunk, freed, broken,
         total);
  /* 1 means contents were damaged; 2, 3 and 4 above tell which allocation failed. */
  return broken == 0 ? 0 : 1;
}
