# Helpers shared by every module, test, benchmark and fuzz target.

# Where the CTest fixture's stand-in backend writes its state (one instance per build tree).
set(TOBREL_DEVBACKEND_STATE "${CMAKE_BINARY_DIR}/devbackend/state.json")

# Each test executable's files compile together, a few to one unit (see tobrel_test); this list of
# them, a line per executable, is what scripts/check-unity-names.py reads to find file-local names
# that one file of a unit would see from another.
set(TOBREL_UNITY_GROUPS "${CMAKE_BINARY_DIR}/unity_groups.txt")
file(WRITE ${TOBREL_UNITY_GROUPS} "")
# Files per unit, at most: each sanitizer compile of a test file spends most of its time on the
# GoogleTest, gmock and JSON templates every file instantiates again, so a unit of four costs about
# what two files do apart; larger units would become the build's last, longest steps.
set(TOBREL_UNITY_BATCH 4 CACHE STRING "Most test files compiled as one unit")

# Adds every direct subdirectory of DIR that has a CMakeLists.txt, in name order.
# tobrel_add_subdirectories(DIR [EXCLUDE_FROM_ALL]): with EXCLUDE_FROM_ALL, their targets are built
# only when something in the default build links them.
function(tobrel_add_subdirectories dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child} ${ARGN})
    endif()
  endforeach()
endfunction()

# tobrel_module(NAME SOURCES a.cpp ... DEPS other_module ... [PUBLIC_DEPS ...])
# A static library `tobrel_NAME`; headers are included as "NAME/header.h" from src/.
function(tobrel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(tobrel_${name} STATIC ${M_SOURCES})
  target_include_directories(tobrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tobrel_${name} PUBLIC ${M_PUBLIC_DEPS} ${M_DEPS} Threads::Threads)
endfunction()

# tobrel_test(NAME SOURCES a_test.cpp ... DEPS tobrel_x ... [LABELS ...] [DEVBACKEND] [KEYRING] [LAUNCHER script]
#             [TIMEOUT s] [SLOW gtest-filter SLOW_TIMEOUT s] [NO_UNITY b_test.cpp ...])
# A GoogleTest executable whose cases CTest lists one by one. Its files compile together in units
# of at most TOBREL_UNITY_BATCH (spread evenly), so one file's file-local helpers, macros and
# using-directives are seen by the files after it: scripts/check-unity-names.py fails on names that
# could be taken for another file's. NO_UNITY: files (also in SOURCES) compiled on their own. Tests run in a fresh temporary
# directory given in TOBREL_TEST_TMP; fixtures are found through TOBREL_FIXTURES.
# DEVBACKEND: the cases need the stand-in backend; CTest starts it once per run (fixture
# `devbackend`) and tests/support/devbackend.h finds it through TOBREL_DEVBACKEND_STATE.
# KEYRING: the cases run under scripts/with-keyring.sh (private D-Bus session, unlocked keyring).
# LAUNCHER: the cases run under the given script instead (it runs its arguments as a command).
# SLOW: the cases the filter names get SLOW_TIMEOUT instead of TIMEOUT and a high COST, so a
# parallel run starts them first rather than leaving them to lengthen its end.
function(tobrel_test name)
  cmake_parse_arguments(T "DEVBACKEND;KEYRING" "TIMEOUT;LAUNCHER;SLOW;SLOW_TIMEOUT" "SOURCES;DEPS;LABELS;NO_UNITY" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(unity_sources "")
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(own_unit FALSE)
    foreach(alone IN LISTS T_NO_UNITY)
      get_filename_component(alone ${alone} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(alone STREQUAL source)
        set(own_unit TRUE)
      endif()
    endforeach()
    if(own_unit)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${name} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      list(APPEND unity_sources ${source})
    endif()
  endforeach()
  list(LENGTH unity_sources unity_count)
  if(unity_count GREATER 1)
    # Even units: five files make units of three and two, not four and one alone.
    math(EXPR units "(${unity_count} + ${TOBREL_UNITY_BATCH} - 1) / ${TOBREL_UNITY_BATCH}")
    math(EXPR batch "(${unity_count} + ${units} - 1) / ${units}")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # An included file counts as a header to GCC, which then warns of every fixture in an
      # anonymous namespace that a test derives from; in a test file that is what is meant.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    string(JOIN ";" listed ${unity_sources})
    file(APPEND ${TOBREL_UNITY_GROUPS} "${name}\t${listed}\n")
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} tobrel_testsupport GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "TOBREL_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(T_DEVBACKEND)
    target_link_libraries(${name} PRIVATE tobrel_devbackend_support)
    # The state path is built into the support library: this CMake's test discovery splits a
    # list-valued ENVIRONMENT into separate properties, so tests get one variable only.
  endif()
  if(T_KEYRING)
    # gtest_discover_tests runs (and lists) the cases through the emulator.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh")
  endif()
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  set(props ENVIRONMENT "${env}")
  if(T_DEVBACKEND)
    list(APPEND props FIXTURES_REQUIRED devbackend)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SLOW)
    if(NOT T_SLOW_TIMEOUT)
      message(FATAL_ERROR "tobrel_test(${name}): SLOW needs SLOW_TIMEOUT")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_SLOW}"
                         PROPERTIES TIMEOUT ${T_TIMEOUT} ${props})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_SLOW}"
                         TEST_LIST ${name}_SLOW_TESTS PROPERTIES TIMEOUT ${T_SLOW_TIMEOUT} COST 10000 ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} ${props})
  endif()
endfunction()

# tobrel_fuzz(NAME SOURCES a_fuzz.cpp ... DEPS tobrel_x ...)
function(tobrel_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${F_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
