#pragma once

// Writes the shipped defaults over the compiled-in defaults of the switches; the first
// step of the configuration. Each later source may still change a switch where its
// record allows.
void applyEditionDefaults();
