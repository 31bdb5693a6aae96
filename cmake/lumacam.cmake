include(GoogleTest)

# lumacam_add_test(<name> SOURCES ... [LIBS ...] [SEAM <target>] [THREADED])
# SEAM picks the kernel-seam implementation (default: the one LUMACAM_PLATFORM chose).
# One GoogleTest executable; each case runs in its own process, in a fresh temporary working
# directory (see tests/support/test_main.cpp), with a per-case time limit so a hung thread fails.
function(lumacam_add_test name)
  cmake_parse_arguments(T "THREADED;RATE" "SEAM" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SEAM)
    set(T_SEAM lumacam_sysdev)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumacam_test_main ${T_SEAM} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  # RATE: the tests check a stream's frame rate and apply timing, so they run one at a time
  # rather than beside each other's real-time threads.
  set(lock "")
  if(T_RATE)
    set(lock RESOURCE_LOCK lumacam_stream_rate)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS "${labels}" ${lock})
endfunction()

# lumacam_add_bench(<name> SOURCES ... [LIBS ...] [SEAM <target>])
# SEAM as for lumacam_add_test (default: the one LUMACAM_PLATFORM chose).
function(lumacam_add_bench name)
  cmake_parse_arguments(B "" "SEAM" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SEAM)
    set(B_SEAM lumacam_sysdev)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} ${B_SEAM} benchmark::benchmark_main)
endfunction()
