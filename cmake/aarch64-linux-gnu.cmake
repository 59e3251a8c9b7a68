# Cross build for arm64 on a Debian machine of another architecture, against Debian's arm64
# packages installed through multiarch (scripts/install-deps arm64 installs them):
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# The tests run under qemu-user: CTest puts the emulator in front of every test program, and
# the end-to-end suite's binaries are run by the kernel through binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config (FindCURL asks it first) reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
find_program(KESTREL_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64)
if(KESTREL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_QEMU_AARCH64})
endif()
