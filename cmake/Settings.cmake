# One INTERFACE target that carries the language standard, warnings and sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(TARNWICK_WERROR "Treat warnings as errors" OFF)
set(TARNWICK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

add_library(tarnwick_settings INTERFACE)
target_compile_options(tarnwick_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(TARNWICK_WERROR)
  target_compile_options(tarnwick_settings INTERFACE -Werror)
endif()
if(TARNWICK_SANITIZE)
  target_compile_options(tarnwick_settings INTERFACE
    -fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tarnwick_settings INTERFACE -fsanitize=${TARNWICK_SANITIZE})
endif()
