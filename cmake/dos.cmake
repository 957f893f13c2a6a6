# Builds keblo.com for real-mode DOS (a 386 or later) with clang and GNU ld:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake
#   cmake --build build-dos          # gives build-dos/keblo.com
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KEBLO_DOS ON)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib \
-fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-threadsafe-statics")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
