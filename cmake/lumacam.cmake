include(GoogleTest)

# lumacam_add_test(<name> SOURCES ... [LIBS ...] [SEAM <target>] [PCAP <target>] [THREADED] [NETNS])
# SEAM picks the kernel-seam implementation (default: the one LUMACAM_PLATFORM chose).
# PCAP picks the libpcap the program links (default: the scripted one, lumacam_fake_pcap, so no
# unit test reaches a real interface; a libpcap function the script lacks is a link error).
# One GoogleTest executable; each case runs in its own process, in a fresh temporary working
# directory (see tests/support/test_main.cpp), with a per-case time limit so a hung thread fails.
# NETNS: the whole executable runs as one test inside a network namespace that
# tests/netns/run.sh creates (veth pair eth0 / pctool0), with the real libpcap; exit code 77
# (no namespace could be made) reports it skipped.
function(lumacam_add_test name)
  cmake_parse_arguments(T "THREADED;RATE;NETNS" "SEAM;PCAP" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SEAM)
    set(T_SEAM lumacam_sysdev)
  endif()
  if(T_NETNS)
    set(T_PCAP PkgConfig::PCAP)
  elseif(NOT T_PCAP)
    set(T_PCAP lumacam_fake_pcap)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumacam_test_main ${T_SEAM} ${T_PCAP} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_NETNS)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/netns/run.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS netns SKIP_RETURN_CODE 77 TIMEOUT 300)
    return()
  endif()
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
# SEAM as for lumacam_add_test (default: the one LUMACAM_PLATFORM chose). Benchmarks link the
# real libpcap.
function(lumacam_add_bench name)
  cmake_parse_arguments(B "" "SEAM" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SEAM)
    set(B_SEAM lumacam_sysdev)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} ${B_SEAM} PkgConfig::PCAP benchmark::benchmark_main)
endfunction()
