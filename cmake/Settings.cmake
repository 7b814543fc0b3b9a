# One INTERFACE target that carries the language standard, warnings and sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(TARNWICK_WERROR "Treat warnings as errors" OFF)
set(TARNWICK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

option(TARNWICK_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
if(TARNWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNWICK_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The fuzz targets run under both; a finding is a crash the fuzzer keeps the input of.
  if(NOT TARNWICK_SANITIZE)
    set(TARNWICK_SANITIZE address,undefined)
  endif()
endif()

add_library(tarnwick_settings INTERFACE)
target_compile_options(tarnwick_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(WIN32)
  # Windows 10 and later, the wide (UTF-16) form of every system call, and <windows.h>
  # without its min/max macros and rarely used parts.
  target_compile_definitions(tarnwick_settings INTERFACE
    _WIN32_WINNT=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  # Every program of the build is one file that needs no DLL beyond Windows' own.
  target_link_options(tarnwick_settings INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(TARNWICK_WERROR)
  target_compile_options(tarnwick_settings INTERFACE -Werror)
endif()
if(TARNWICK_SANITIZE)
  target_compile_options(tarnwick_settings INTERFACE
    -fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # The library's own bounds checks (operator[], front() of an empty string) catch what
  # stays inside an allocation, where ASan sees nothing; the ABI is unchanged.
  target_compile_definitions(tarnwick_settings INTERFACE _GLIBCXX_ASSERTIONS)
  # The sanitizers' instrumentation makes GCC's flow analysis report uninitialised uses that
  # are not there (inside libstdc++'s <regex>, here); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tarnwick_settings INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_link_options(tarnwick_settings INTERFACE -fsanitize=${TARNWICK_SANITIZE})
endif()
if(TARNWICK_FUZZ)
  # Coverage feedback from every library; the fuzz targets link the fuzzer's main themselves.
  target_compile_options(tarnwick_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Executables of a sanitized build stop at the first report with exit code 86.
function(tarnwick_executable target)
  if(TARNWICK_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  endif()
endfunction()
