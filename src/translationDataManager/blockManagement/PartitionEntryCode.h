#pragma once

// The two codes that border-guard blocks receive to enter another partition: the plain
// and the synchronising entry, each in a big-endian and a little-endian variant (the run
// glue's). The translation controller fills the words in with the big-endian variants as
// it starts and picks the variants of the run byte order once it is configured; until
// then they are null, and a border guard keeps the code it was built with.
using PartitionEntryCode = void (*)();

extern "C" void enterPartition();
extern "C" void enterPartitionSynchronised();
extern "C" void enterPartitionLittleEndian();
extern "C" void enterPartitionSynchronisedLittleEndian();

extern PartitionEntryCode plainPartitionEntry;         // enterPartition unless little-endian
extern PartitionEntryCode synchronisedPartitionEntry;  // enterPartitionSynchronised unless little-endian

// Makes both words the big-endian variants (done as the translation controller starts).
void selectBigEndianPartitionEntries();
// Makes both words the little-endian variants.
void selectLittleEndianPartitionEntries();
