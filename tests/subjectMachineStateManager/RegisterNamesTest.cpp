/*
 * Compares the register name map with a full list of expected names and checks that validation
 * refuses an incomplete map. Names are looked up by numeric id, so the list's order is part of the
 * test: position n must hold the name of id n. The suite validates the shared map once before its
 * cases read it. The death test works on a map of its own, which it fills, damages and validates,
 * so the shared one stays intact.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "subjectMachineStateManager/Sx86/RegisterNames.h"

namespace {

// The name of every id, in order.
const char* const EXPECTED_NAMES[LAST_VALUE_RegisterID] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "al", "cl", "dl", "bl", "ah", "ch", "dh", "bh",
    "ax", "cx", "dx", "bx", "sp", "bp", "si", "di", "of", "sf", "zf", "af", "pf", "cf", "id", "ac", "df",
    "es", "cs", "ss", "ds", "fs", "gs", "lazy0", "lazy1", "lazy2", "temp1", "temp2", "temp3", "temp4",
    "temp5", "eip", "fpcw", "fptag", "fp_stack_top", "fp_iptr_offset", "fp_iptr_sel", "fp_optr_offset",
    "fp_optr_sel", "fp_lastopcode", "fpc0", "fpc1", "fpc2", "fpc3", "fpSF", "fpPE", "fpUE", "fpOE", "fpZE",
    "fpDE", "fpIE", "undef_flags", "x87_undef_flags", "es_base", "cs_base", "ss_base", "ds_base", "fs_base",
    "gs_base", "es_limit", "cs_limit", "ss_limit", "ds_limit", "fs_limit", "gs_limit", "gdtr", "gdtr *error*",
    "ldtr", "ldtr *error*", "saved_addr", "spill_to", "x87_sfexc", "comptag1", "comptag2", "lazyinc",
    "orig_eax", "page_table", "thread_memory_base", "mc_pad", "mc_pad_w2", "mxcsr", "mxcsr_pad",
    "sse_enabled", "mm_pad1", "mm0", "mm0_w2", "mm0_w3", "mm0_w4", "mm1", "mm1_w2", "mm1_w3", "mm1_w4", "mm2",
    "mm2_w2", "mm2_w3", "mm2_w4", "mm3", "mm3_w2", "mm3_w3", "mm3_w4", "mm4", "mm4_w2", "mm4_w3", "mm4_w4",
    "mm5", "mm5_w2", "mm5_w3", "mm5_w4", "mm6", "mm6_w2", "mm6_w3", "mm6_w4", "mm7", "mm7_w2", "mm7_w3",
    "mm7_w4", "mmxtemp0", "mmxtemp0_w2", "mmxtemp0_w3", "mmxtemp0_w4", "mmxtemp1", "mmxtemp1_w2",
    "mmxtemp1_w3", "mmxtemp1_w4", "mmxres", "mmxres_w2", "mmxres_w3", "mmxres_w4", "mmxop0", "mmxop0_w2",
    "mmxop0_w3", "mmxop0_w4", "mmxop1", "mmxop1_w2", "mmxop1_w3", "mmxop1_w4", "xmm0", "xmm0_w2", "xmm0_w3",
    "xmm0_w4", "xmm1", "xmm1_w2", "xmm1_w3", "xmm1_w4", "xmm2", "xmm2_w2", "xmm2_w3", "xmm2_w4", "xmm3",
    "xmm3_w2", "xmm3_w3", "xmm3_w4", "xmm4", "xmm4_w2", "xmm4_w3", "xmm4_w4", "xmm5", "xmm5_w2", "xmm5_w3",
    "xmm5_w4", "xmm6", "xmm6_w2", "xmm6_w3", "xmm6_w4", "xmm7", "xmm7_w2", "xmm7_w3", "xmm7_w4", "xmm0_fp_l",
    "xmm_fp_invalid", "xmm0_fp_h", "xmm_fp_invalid", "xmm1_fp_l", "xmm_fp_invalid", "xmm1_fp_h",
    "xmm_fp_invalid", "xmm2_fp_l", "xmm_fp_invalid", "xmm2_fp_h", "xmm_fp_invalid", "xmm3_fp_l",
    "xmm_fp_invalid", "xmm3_fp_h", "xmm_fp_invalid", "xmm4_fp_l", "xmm_fp_invalid", "xmm4_fp_h",
    "xmm_fp_invalid", "xmm5_fp_l", "xmm_fp_invalid", "xmm5_fp_h", "xmm_fp_invalid", "xmm6_fp_l",
    "xmm_fp_invalid", "xmm6_fp_h", "xmm_fp_invalid", "xmm7_fp_l", "xmm_fp_invalid", "xmm7_fp_h",
    "xmm_fp_invalid", "fp_int_0_l", "fp_int_0_h", "fp_int_1_l", "fp_int_1_h", "fp_int_2_l", "fp_int_2_h",
    "fp_int_3_l", "fp_int_3_h", "fp_int_4_l", "fp_int_4_h", "fp_int_5_l", "fp_int_5_h", "fp_int_6_l",
    "fp_int_6_h", "fp_int_7_l", "fp_int_7_h", "fp0", "fp0_w2", "fp1", "fp1_w2", "fp2", "fp2_w2", "fp3",
    "fp3_w2", "fp4", "fp4_w2", "fp5", "fp5_w2", "fp6", "fp6_w2", "fp7", "fp7_w2", "fp0_lazy", "fp0_lazy_w2",
    "fp1_lazy", "fp1_lazy_w2", "fp0_80bit", "fp0_80bit_w2", "fp0_80bit_w3", "fp0_80bit_w4", "fp1_80bit",
    "fp1_80bit_w2", "fp1_80bit_w3", "fp1_80bit_w4", "fp2_80bit", "fp2_80bit_w2", "fp2_80bit_w3",
    "fp2_80bit_w4", "fp3_80bit", "fp3_80bit_w2", "fp3_80bit_w3", "fp3_80bit_w4", "fp4_80bit", "fp4_80bit_w2",
    "fp4_80bit_w3", "fp4_80bit_w4", "fp5_80bit", "fp5_80bit_w2", "fp5_80bit_w3", "fp5_80bit_w4", "fp6_80bit",
    "fp6_80bit_w2", "fp6_80bit_w3", "fp6_80bit_w4", "fp7_80bit", "fp7_80bit_w2", "fp7_80bit_w3",
    "fp7_80bit_w4", "fp0_lazy_80bit", "fp0_lazy_80bit_w2", "fp0_lazy_80bit_w3", "fp0_lazy_80bit_w4",
    "fp1_lazy_80bit", "fp1_lazy_80bit_w2", "fp1_lazy_80bit_w3", "fp1_lazy_80bit_w4", "FLOAT_INPUT_A_TOP",
    "FLOAT_INPUT_A_TOPb", "FLOAT_INPUT_A_BOTTOM", "FLOAT_INPUT_A_BOTTOMb", "FLOAT_INPUT_B_TOP",
    "FLOAT_INPUT_B_TOPb", "FLOAT_INPUT_B_BOTTOM", "FLOAT_INPUT_B_BOTTOMb", "FLOAT_OUTPUT_TOP",
    "FLOAT_OUTPUT_TOPb", "FLOAT_OUTPUT_BOTTOM", "FLOAT_OUTPUT_BOTTOMb", "undefGP", "undef1",
};

// The cases only read the shared map, so they can run in any order once the suite's setup is done.
class RegisterNamesTest : public ::testing::Test {
 protected:
  // Runs once, before the first case of the suite. Without it the check of the validated mark
  // would depend on what else had run in the process.
  static void SetUpTestSuite() { validateRegisterNameMap(); }
};

TEST_F(RegisterNamesTest, EveryIdHasItsName) {
  EXPECT_EQ(registerNameMap.validated, 1);
  // Ids run from 0 without gaps. Should the enumeration grow without a new string in the list, the
  // list's last element would be null and the comparison for that id would fail.
  for (std::uint32_t id = 0; id < LAST_VALUE_RegisterID; ++id) {
    // Stops at the first id without a name, where going on would only add further failures.
    ASSERT_NE(getRegisterName(static_cast<RegisterID>(id)), nullptr) << id;
    EXPECT_STREQ(getRegisterName(static_cast<RegisterID>(id)), EXPECTED_NAMES[id]) << id;
  }
}

// Plain numbers are used instead of enumerators, so the case also fails if an id moves: inserting
// a register before eip would make it 48.
TEST_F(RegisterNamesTest, NamesThatOtherPartsPrint) {
  EXPECT_STREQ(getRegisterName(static_cast<RegisterID>(47)), "eip");
  EXPECT_STREQ(getRegisterName(static_cast<RegisterID>(91)), "orig_eax");
  EXPECT_STREQ(getRegisterName(static_cast<RegisterID>(82)), "gdtr *error*");
  // Sixteen ids are checked. From 184 to 215 the even ids name the low and high halves of the
  // eight XMM registers, and each odd id between them is the second word of such a half and shares
  // one placeholder name.
  for (int id = 185; id <= 215; id += 2) {
    EXPECT_STREQ(getRegisterName(static_cast<RegisterID>(id)), "xmm_fp_invalid") << id;
  }
}

// Tries the first id, one in the middle and the last, 305, so a loop in validate that starts late
// or ends one short is caught.
TEST(RegisterNamesDeathTest, MissingNameEndsValidation) {
  const int missing[] = {0, 91, 305};
  for (int id : missing) {
    RegisterNameMap map;
    // Clearing first leaves null in an entry that the fill does not reach, instead of a stray
    // pointer that would pass for a name.
    std::memset(&map, 0, sizeof map);
    fillRegisterNames(map);
    // Removed after the fill, so exactly one name is missing and the id in the message can be
    // predicted.
    map.entries[id] = nullptr;
    // validate ends the process, so it runs in a child. For the second row the child must exit
    // with code 1 and print "No mapping for enum value 91".
    EXPECT_EXIT(map.validate(), ::testing::ExitedWithCode(1), "No mapping for enum value " + std::to_string(id));
  }
}

}  // namespace
