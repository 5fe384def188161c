# Shared build settings and helpers for every Tarnwick target.

set(TARNWICK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(TARNWICK_WERROR)
  list(APPEND TARNWICK_WARNINGS -Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND TARNWICK_WARNINGS -Wno-unknown-warning-option)
  # The locking contracts written with Base/ThreadSafety.h are checked by
  # every clang build, whatever TARNWICK_WERROR says.
  list(APPEND TARNWICK_WARNINGS -Wthread-safety -Werror=thread-safety)
endif()
# GCC 12 at -O3 reports impossible overlaps inside std::string's own copies
# (-Wrestrict); they stay warnings in Release builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND TARNWICK_WARNINGS -Wno-error=restrict)
endif()

# Fuzzing instruments every library, so the fuzzer sees coverage inside them.
if(TARNWICK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# clang 14's -fsanitize=function cannot emit its check data for coroutine
# frames ("Cannot represent a difference across sections"); the rest of
# UndefinedBehaviorSanitizer stays on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (TARNWICK_FUZZ OR TARNWICK_SANITIZE))
  add_compile_options(-fno-sanitize=function)
endif()

if(TARNWICK_SANITIZE)
  # GCC's flow analysis under ASan reports maybe-uninitialized inside the
  # standard library (std::regex, std::function); those are false positives.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TARNWICK_WARNINGS -Wno-maybe-uninitialized)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TARNWICK_TSAN)
  if(TARNWICK_SANITIZE OR TARNWICK_FUZZ)
    message(FATAL_ERROR "TARNWICK_TSAN cannot be combined with TARNWICK_SANITIZE or TARNWICK_FUZZ")
  endif()
  # GCC 12 warns that ThreadSanitizer does not model atomic_thread_fence,
  # which Asio uses; that warning stays a warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TARNWICK_WARNINGS -Wno-error=tsan)
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# What every test sees in a sanitizer build: the suppressions for named
# uninstrumented system libraries, and the folder where the test support
# points the sanitizer logs of the child processes a test starts (kept after
# the test, so CI can fail on a report found there).
set(TARNWICK_TEST_ENVIRONMENT)
if(TARNWICK_SANITIZE OR TARNWICK_FUZZ)
  list(APPEND TARNWICK_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
    "UBSAN_OPTIONS=print_stacktrace=1")
endif()
if(TARNWICK_TSAN)
  list(APPEND TARNWICK_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:second_deadlock_stack=1")
endif()
if(TARNWICK_SANITIZE OR TARNWICK_FUZZ OR TARNWICK_TSAN)
  list(APPEND TARNWICK_TEST_ENVIRONMENT "TARNWICK_SANITIZER_LOG_DIR=${CMAKE_BINARY_DIR}/sanitizer-logs")
endif()

# tarnwick_library(<name> [INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Headers are included from the repository root: #include "Base/ByteBuffer.h".
function(tarnwick_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    target_compile_features(${name} INTERFACE cxx_std_20)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# tarnwick_test(<name> SOURCES ... [LIBS ...] [LABELS unit|x11|pulse|dbus|e2e ...] [TIMEOUT s])
# One CTest entry per test program, so fixtures that start a private server
# start it once per program; CTest runs programs in parallel.
function(tarnwick_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(TARNWICK_TEST_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TARNWICK_TEST_ENVIRONMENT}")
  endif()
endfunction()

# tarnwick_bench(<name> SOURCES ... [LIBS ...]) builds a benchmark program under bench/.
function(tarnwick_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARNWICK_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# tarnwick_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# With TARNWICK_FUZZ (clang) it builds a libFuzzer target; in every build it
# also builds a replay program that runs the corpus as an ordinary test.
function(tarnwick_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TARNWICK_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    # One line per target, "<program> <corpus>", so CI finds every target.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt CONTENT "$<TARGET_FILE:${name}> ${ARG_CORPUS}\n")
  endif()
  add_executable(${name}Replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  target_compile_options(${name}Replay PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name}Replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}Replay COMMAND ${name}Replay ${ARG_CORPUS})
  set_tests_properties(${name}Replay PROPERTIES LABELS unit TIMEOUT 120)
  if(TARNWICK_TEST_ENVIRONMENT)
    set_tests_properties(${name}Replay PROPERTIES ENVIRONMENT "${TARNWICK_TEST_ENVIRONMENT}")
  endif()
endfunction()

# Adds every direct subfolder that has its own CMakeLists.txt, in name order.
function(tarnwick_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Production libraries link the platform interfaces only; programs and tests
# add the backends and doubles those libraries then call. The linker searches
# all archives as one group, so a backend listed before the library that
# needs it still resolves.
# Clang emits weak copies of standard-library templates that libstdc++
# instantiates itself (std::string::reserve); the C++ library comes first
# there, so such a reference from a prebuilt archive (GoogleTest) does not
# pull an unrelated member of ours into the program.
set(TARNWICK_LINK_FIRST "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TARNWICK_LINK_FIRST "-lstdc++ ")
endif()
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> ${TARNWICK_LINK_FIRST}-Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group")
