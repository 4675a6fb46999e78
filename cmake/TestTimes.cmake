# The tests' time limits. They are safety nets for a run that hangs, never checks of
# speed, so they are sized for a busy two-core machine running every program under
# qemu-ppc64. One setting multiplies all of them for a slower or busier machine:
#   cmake -DVEXA_TEST_TIME_SCALE=3 ...
set(VEXA_TEST_TIME_SCALE 1 CACHE STRING "Multiplies every time limit of the tests (a whole number)")
if(NOT VEXA_TEST_TIME_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VEXA_TEST_TIME_SCALE must be a whole number above 0, not '${VEXA_TEST_TIME_SCALE}'")
endif()

# vexa_test_seconds(VAR BASE) sets VAR to BASE seconds times the scale.
function(vexa_test_seconds var base)
  math(EXPR seconds "${base} * ${VEXA_TEST_TIME_SCALE}")
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# One program run of the differential runner (the translator interprets; 24 s of busybox
# on a quiet machine took over 120 s at a load of 17).
vexa_test_seconds(VEXA_RUN_SECONDS 900)
# A differential test: the reference's and the candidate's runs and their worlds.
vexa_test_seconds(VEXA_DIFFERENTIAL_TEST_SECONDS 2100)
# One shard of a unit-test program's cases, under qemu-ppc64.
vexa_test_seconds(VEXA_UNIT_TEST_SECONDS 900)
