// The tables of the x87 transcendental routines, generated at build time by
// tools/x87tables/generate.py: grids and the function values at the stored grid points.
#pragma once

#include "softFloat/SoftFloatTypes.h"

extern const float128 x87TwoPi128;

// i * pi / 420, and the sine and cosine there (i = 0..839).
extern const floatx80 x87AngleGrid[840];
extern const floatx80 x87SineOfGrid[840];
extern const floatx80 x87CosineOfGrid[840];

// The fine grids A + i * W / n of the four regions where the main grid loses precision.
extern const floatx80 x87GridCosineNearHalfPi[100];
extern const floatx80 x87SineOfGridCosineNearHalfPi[100];
extern const floatx80 x87CosineOfGridCosineNearHalfPi[100];
extern const floatx80 x87GridCosineNearThreeHalvesPi[329];
extern const floatx80 x87SineOfGridCosineNearThreeHalvesPi[329];
extern const floatx80 x87CosineOfGridCosineNearThreeHalvesPi[329];
extern const floatx80 x87GridSineNearPi[363];
extern const floatx80 x87SineOfGridSineNearPi[363];
extern const floatx80 x87CosineOfGridSineNearPi[363];
extern const floatx80 x87GridSineNearTwoPi[363];
extern const floatx80 x87SineOfGridSineNearTwoPi[363];
extern const floatx80 x87CosineOfGridSineNearTwoPi[363];

// atan(2^-i), i = 0..64.
extern const floatx80 x87CordicAngles[65];

// -1 + i / 200 and 2 to that power (i = 0..400).
extern const floatx80 x87ExpGrid[401];
extern const floatx80 x87ExpValues[401];

// i / 500 and log2(1 + that) (i = 0..499).
extern const floatx80 x87LogGrid[500];
extern const floatx80 x87LogValues[500];

// (sqrt(2)/2 - 1) + i * (2 - sqrt(2)) / 390 and log2(1 + that) (i = 0..389).
extern const floatx80 x87Log1pGrid[390];
extern const floatx80 x87Log1pValues[390];
