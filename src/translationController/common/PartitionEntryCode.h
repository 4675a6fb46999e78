#pragma once

// The two codes that border-guard blocks receive to enter another partition: the plain
// and the synchronising entry, each in a big-endian and a little-endian variant. The
// configuration picks the variants of the run byte order once.
using PartitionEntryCode = void (*)();

extern "C" void enterPartition();
extern "C" void enterPartitionSynchronised();
extern "C" void enterPartitionLittleEndian();
extern "C" void enterPartitionSynchronisedLittleEndian();

extern PartitionEntryCode plainPartitionEntry;         // enterPartition unless little-endian
extern PartitionEntryCode synchronisedPartitionEntry;  // enterPartitionSynchronised unless little-endian

// Makes both pointers the little-endian variants.
void selectLittleEndianPartitionEntries();
