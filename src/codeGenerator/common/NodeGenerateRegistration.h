#pragma once

// Gives every node class of the catalogue whose code the back end plants its generator
// (NodeGenerateLinks): the emission's families (Tppc) and the x86 ones (Sx86-Tppc). The
// translator's wiring and the tests call it before generating.
void registerNodeGenerates();
