"""The accumulator conversions, the flag byte, the decimal adjusts and RDTSC."""

HEADER = "irConstructor/Sx86-autogen/ConversionBuilders.h"

_FIXED = {
    "irCbw": "irconversion::widenAccumulator<8>(this);",
    "irCwde": "irconversion::widenAccumulator<16>(this);",
    "irCwd": "irconversion::signIntoData<16>(this);",
    "irCdq": "irconversion::signIntoData<32>(this);",
    "irLahf": "irconversion::loadFlagsIntoAH(this);",
    "irSahf": "irconversion::storeAHIntoFlags(this, handler);",
    "irSalc": "irconversion::setALFromCarry(this);",
    "irAad": "irconversion::asciiAdjustBeforeDivision(this, handler);",
    "irAam": "irconversion::asciiAdjustAfterMultiplication(this, handler);",
    "irDaa": "irconversion::decimalAdjust<lazykind::DAA>(this, handler);",
    "irDas": "irconversion::decimalAdjust<lazykind::DAS>(this, handler);",
    "irRdtsc": "irconversion::readTimeStamp(this);",
}


def body(method, operand_class):
    return _FIXED.get(method)
