# Helpers shared by every folder: tests, fuzz harnesses and benchmarks are
# declared the same way everywhere.

# tavrix_isolated(VAR NAME)
# Sets VAR to the command that runs a program of ours (the program and its
# arguments follow) in a fresh state folder of its own below
# test-state/NAME in the build tree (cmake/isolated-test.sh), so nothing the
# build or the tests run, test discovery included, writes into the
# builder's own state folder. env hands the folder over and becomes the
# launcher, which becomes the program: a time-out kills the program itself.
function(tavrix_isolated var name)
  set(${var} env TAVRIX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state/${name}
             ${PROJECT_SOURCE_DIR}/cmake/isolated-test.sh PARENT_SCOPE)
endfunction()

# tavrix_test(NAME SOURCES... LIBS libs...)
# A GoogleTest program registered with CTest. Each test process gets a fresh
# state directory (registry, named objects, pipes) of its own below
# test-state/NAME (cmake/isolated-test.sh makes it before the process starts,
# TavrixTestMain sweeps what killed runs left), so `ctest -j` runs never
# share anything and nothing a killed run left behind reaches the next one. Qt
# runs offscreen in every test: no test needs a display.
function(tavrix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(TAVRIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} TavrixTestMain GTest::gtest GTest::gmock)
  # The launcher gives each process its state directory before it starts.
  tavrix_isolated(launcher ${name})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300)
endfunction()

# tavrix_fuzzer(NAME SOURCES... LIBS libs... CORPUS dirs... MAX_LEN bytes
#               [MUST_MAKE kinds...])
# A libFuzzer harness, built only in the fuzz preset. CTest runs it over its
# corpus folders (crash inputs found earlier stay there as regression cases)
# and then for a bounded time on fresh inputs, each run in a state
# directory of its own as the tests are. MAX_LEN bounds the inputs it
# makes: above the harness's largest valid input, since libFuzzer's own
# bound (4096 bytes) never reaches a file with a real firmware area. Length
# control is off: left on, it keeps new inputs near the largest seed for
# minutes, so a 30 s run never reaches its bound. MUST_MAKE: the kinds of
# input at the reader's largest size that the bounded run fails without
# having made itself (the harness counts them, see
# config_image/fuzz/largest_inputs.h).
function(tavrix_fuzzer name)
  cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS;CORPUS;MUST_MAKE" ${ARGN})
  if(NOT F_MAX_LEN)
    message(FATAL_ERROR "tavrix_fuzzer(${name}): MAX_LEN is required")
  endif()
  if(NOT TAVRIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tavrix_isolated(launcher ${name})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  add_test(NAME ${name}.workdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}.workdir PROPERTIES FIXTURES_SETUP ${name}.work)
  add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 ${F_CORPUS})
  add_test(NAME ${name}.explore
           COMMAND ${name} -max_total_time=30 -rss_limit_mb=2048 -max_len=${F_MAX_LEN}
                   -len_control=0 -artifact_prefix=${work}/ ${work} ${F_CORPUS})
  set_tests_properties(${name}.corpus ${name}.explore PROPERTIES
    FIXTURES_REQUIRED ${name}.work)
  if(F_MUST_MAKE)
    string(REPLACE ";" "," kinds "${F_MUST_MAKE}")
    set_property(TEST ${name}.explore APPEND PROPERTY ENVIRONMENT TAVRIX_FUZZ_MUST_MAKE=${kinds})
  endif()
endfunction()

# tavrix_benchmark(NAME SOURCES... LIBS libs...)
# Google Benchmark programs; never registered with CTest.
function(tavrix_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TAVRIX_BENCHMARKS OR TAVRIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
