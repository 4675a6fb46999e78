/*
 * Passes the three class words on to ResultDestination, adding no state.
 */
#include "irManager/common/LabelBranch.h"

LabelBranch::LabelBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : ResultDestination(type, dataKind, sizeType) {}
