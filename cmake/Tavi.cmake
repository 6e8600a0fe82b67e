# Helpers shared by every folder's CMakeLists.txt.

option(TAVI_WERROR "Treat compiler warnings as errors (CI builds with it, on gcc and clang)" OFF)
set(TAVI_WARNINGS -Wall -Wextra)
if(TAVI_WERROR)
  list(APPEND TAVI_WARNINGS -Werror)
endif()

# Every product is rounded before it is added: GCC fuses a*b+c into one multiply-add wherever the
# CPU has one (every arm64 core; no x86-64 baseline), which moved tweened values and transforms by
# a last bit between an amd64 and an arm64 build. Unfused, both give the same bits.
add_compile_options(-ffp-contract=off)

# tavi_library(NAME SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# DEPS are PRIVATE: only what a public header of the library includes goes in PUBLIC_DEPS. That
# keeps link lines short; it does not stop an upward include, since every library exports src/
# (cmake/check_layers.py does that, from what the compiler read).
# One static library per subsystem folder; headers are included as "sub/Header.h" from src/.
function(tavi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TAVI_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# tavi_program(NAME SOURCES ... [DEPS ...])
function(tavi_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TAVI_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# tavi_test(NAME LABEL label SOURCES ... [DEPS ...])
# A GoogleTest binary whose tests carry the folder's ctest label.
function(tavi_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TAVI_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TAVI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVI_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    # Parameterised cases carry names of their own; the printed value would be raw bytes.
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)
endfunction()

# tavi_emulation_skip(TEST REASON)
# In a cross build whose tests run under qemu-user, marks a discovered test as disabled: ctest
# lists it by name among the tests not run ("Disabled"); the reason is given here, at the call.
function(tavi_emulation_skip test reason)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/emulation-skips.cmake)
  get_property(listed DIRECTORY PROPERTY TAVI_EMULATION_SKIPS_LISTED)
  if(NOT listed)
    file(WRITE ${file} "")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    set_property(DIRECTORY PROPERTY TAVI_EMULATION_SKIPS_LISTED TRUE)
  endif()
  file(APPEND ${file} "set_tests_properties(\"${test}\" PROPERTIES DISABLED TRUE)\nmessage(STATUS \"skipped under emulation: ${test}: ${reason}\")\n")
endfunction()
