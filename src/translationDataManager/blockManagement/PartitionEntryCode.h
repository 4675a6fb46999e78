#pragma once

// The two codes that border-guard blocks receive to enter another partition, the plain and
// the synchronising entry of the current run byte order: raw code addresses of the run glue,
// which translated code jumps to. The translation controller fills both words in with the
// big-endian entries as it starts and picks those of the run byte order once it is
// configured; until then they are null, and a border guard keeps the code it was built with.
using PartitionEntryCode = const unsigned int*;

extern PartitionEntryCode plainPartitionEntry;
extern PartitionEntryCode synchronisedPartitionEntry;
