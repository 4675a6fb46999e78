#pragma once

// Gives every node class of the catalogue whose code the back end plants its generator
// (NodeGenerateLinks): the file and function each class's row names in the catalogue's
// generator column (tools/irnodes/nodes.py), registered by tables generated from it into the
// emission's files (Tppc) and the x86 ones (Sx86-Tppc). The translator's wiring and the tests
// call it before generating.
void registerNodeGenerates();
