# The zip a Windows user downloads, and its program run under Wine.
add_test(NAME zip_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip_test.sh
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(zip_package PROPERTIES TIMEOUT 120)

# The end-to-end suite of a Linux build folder, run against this build's tarnwick.exe: the
# runner puts tools/wine in front of the program, and the substitute judge and the demo judge
# stay Linux processes on 127.0.0.1. Without TARNWICK_HOST_BUILD only the unit tests run here.
set(TARNWICK_HOST_BUILD "" CACHE PATH
    "A Linux build folder of this tree whose end-to-end suite runs tarnwick.exe")
if(NOT TARNWICK_HOST_BUILD)
  message(STATUS "TARNWICK_HOST_BUILD is not set: the end-to-end suite does not run here")
  return()
endif()

# The test authority, trusted in the Wine prefix of this run only, for the HTTPS cases.
add_executable(trust_ca_win support/trust_ca_win.cpp)
target_link_libraries(trust_ca_win PRIVATE tarnwick_settings crypt32)
target_link_options(trust_ca_win PRIVATE -municode)
add_test(NAME trust_test_ca COMMAND trust_ca_win ${CMAKE_CURRENT_SOURCE_DIR}/support/certs/ca.pem)
set_tests_properties(trust_test_ca PROPERTIES FIXTURES_SETUP test_ca TIMEOUT 60)

set(TARNWICK_E2E ${TARNWICK_HOST_BUILD}/tests/e2e_tests)
set(TARNWICK_LAUNCHER ${CMAKE_SOURCE_DIR}/tools/wine)
# The cases are listed when ctest runs, so a rebuilt suite brings its new cases along.
configure_file(windows/e2e_windows.cmake.in e2e_windows.cmake.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/e2e_windows.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/e2e_windows.cmake.gen)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/e2e_windows.cmake)

# The README's demo session with the Windows program.
add_test(NAME demo_windows COMMAND ${CMAKE_SOURCE_DIR}/demo/run-demo.sh
         $<TARGET_FILE:tarnwick> ${TARNWICK_HOST_BUILD}/demo-judge)
set_tests_properties(demo_windows PROPERTIES TIMEOUT 300
                     ENVIRONMENT "TARNWICK_LAUNCHER=${TARNWICK_LAUNCHER}")
