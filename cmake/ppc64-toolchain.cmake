# Cross toolchain: big-endian 64-bit PowerPC Linux (ELFv1), run under qemu-ppc64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)

set(CMAKE_C_COMPILER powerpc64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc64-linux-gnu-g++)

set(VEXA_TARGET_SYSROOT /usr/powerpc64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${VEXA_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every target binary (programs and tests) runs under the user-mode emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc64;-L;${VEXA_TARGET_SYSROOT})

find_program(VEXA_CCACHE ccache)
if(VEXA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VEXA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VEXA_CCACHE})
endif()
