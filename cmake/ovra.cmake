# Shared build helpers.

# ovra_add_subdirs(): add every direct subfolder that has a CMakeLists.txt, in name order.
function(ovra_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ovra_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [DESKTOP])
# One GoogleTest executable, registered with CTest as a single test. Widget tests run offscreen.
# DESKTOP: the test runs on a real X server with a window manager of its own instead (tools/desktop.sh,
# label "desktop"), for what only a window manager shows: frames, placement, re-activation after a dialog.
# Every test gets its own temporary working folder through OVRA_TEST_TMP (tests create subfolders there).
# A program whose tests passed but some were skipped (GTEST_SKIP) is reported as "Skipped", not "Passed"
# (platform/testsupport/testskips.cpp). OVRA_HOLD_PROBE holds the CAN transport threads of the program now and
# then, as a loaded machine does (platform/testsupport/holdprobe.cpp).
# SPLIT name filter [name filter ...]: the program's tests that match a GoogleTest filter run as a CTest test of
# that name, the others as NAME, so that none runs long against its time limit and they can run side by side.
function(ovra_add_test)
  cmake_parse_arguments(T "DESKTOP" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SPLIT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads platform_testsupport
                        platform_testskips platform_holdprobe)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tools/desktop.sh $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_LABELS desktop)
    set(platform xcb)
  elseif(T_SPLIT)
    set(split_names "")
    set(split_filters "")
    list(LENGTH T_SPLIT n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR f "${i} + 1")
      list(GET T_SPLIT ${i} split_name)
      list(GET T_SPLIT ${f} split_filter)
      add_test(NAME ${split_name} COMMAND ${T_NAME} --gtest_filter=${split_filter})
      list(APPEND split_names ${split_name})
      # NAME leaves out what a split's positive patterns name; a split's own negative part only narrows it, and
      # what it leaves must be named by another split.
      string(REGEX REPLACE "-.*$" "" split_positive "${split_filter}")
      list(APPEND split_filters ${split_positive})
    endforeach()
    list(JOIN split_filters ":" all_split)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_filter=-${all_split})
    set(platform offscreen)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(platform offscreen)
  endif()
  # The tests make their own folder in it; a fresh build directory must have the parent already.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testtmp)
  foreach(test ${T_NAME} ${split_names})
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${T_TIMEOUT}
      SKIP_RETURN_CODE 77
      LABELS "${T_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=${platform};OVRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;OVRA_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${test}")
  endforeach()
endfunction()

# ovra_add_fuzzer(NAME name SOURCES ... LIBS ... [SEEDS dir])
# A libFuzzer target over one parser of outside input (the sources define LLVMFuzzerTestOneInput).
# With OVRA_FUZZ=ON (clang) it links libFuzzer and lands in build/fuzz/; .ci/run runs each one for a bounded
# time from its seed folder. Without it, the same entry point is linked to a small driver that replays the
# seed files once, registered with CTest (label "fuzz-seeds"), so the targets keep compiling, every seed
# keeps passing and the seeds keep reaching the functions the target declares (fuzz/reach.h).
function(ovra_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  # reach.h: each target declares the functions it exists for; the replay fails if no seed reaches one.
  add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/reach.cpp)
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(F_SEEDS AND NOT IS_ABSOLUTE "${F_SEEDS}")
    set(F_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  if(OVRA_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY OVRA_FUZZERS "${F_NAME}=${F_SEEDS}")
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/seedreplay.cpp)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_SEEDS})
    set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 120 LABELS "fuzz-seeds")
  endif()
endfunction()

# Writes build/fuzz/fuzzers.txt ("name=seed folder" per line) for .ci/run; call once at the end.
function(ovra_write_fuzzer_list)
  get_property(list GLOBAL PROPERTY OVRA_FUZZERS)
  string(REPLACE ";" "\n" text "${list}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzzers.txt "${text}\n")
endfunction()
