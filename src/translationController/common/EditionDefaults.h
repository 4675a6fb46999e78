#pragma once

// Writes the shipped defaults over the compiled-in defaults of the switches, then the
// interim settings; the first step of the configuration. Each later source may still
// change a switch where its record allows.
void applyEditionDefaults();

// The shipped defaults alone: 53 switches, written in their fixed order, and
// partitionSyncMode cleared.
void applyShippedDefaults();

// The interim settings (InterimDefaults.cpp): switches with no user source whose shipped
// values select machinery this translator does not have yet. Applied after the shipped
// defaults.
void applyInterimDefaults();

// Rows a build adds after the edition defaults: null in the product; a test build of the
// translator fills it from a static initialiser (translation on every first entry, or
// interpretation only).
extern void (*applyBuildDefaults)();
