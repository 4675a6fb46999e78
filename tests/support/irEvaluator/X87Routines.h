// The run-time routines of the 80-bit call classes, which the translator's wiring binds
// each class to: the reference evaluator computes those classes by calling them, and the
// back end's tests bind them and check the wiring's binding through this header, so that
// only the evaluator reaches into the x86 front end for them.
#pragma once

#include "irConstructor/Sx86/x87/X87ArithmeticHelpers.h"
