include(GoogleTest)

# Seconds one test case may take; a run under an emulator (the cross build's tests under
# qemu-user) sets more.
set(LUMACAM_TEST_TIMEOUT 120 CACHE STRING "Time limit of one test case in seconds")
# Every test case as a test of its own, in its own process (see lumacam_add_test).
option(LUMACAM_TEST_EACH_CASE "Every test case of every executable as a CTest test of its own" OFF)
# How many RATE tests may stream at once (see lumacam_add_test).
set(LUMACAM_RATE_SLOTS 2 CACHE STRING "RATE tests that may run at once")
if(NOT LUMACAM_RATE_SLOTS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "LUMACAM_RATE_SLOTS must be a whole number of 1 or more, not \"${LUMACAM_RATE_SLOTS}\"")
endif()

# lumacam_add_test(<name> SOURCES ... [LIBS ...] [SEAM <target>] [PCAP <target>] [THREADED] [NETNS]
#                  [TIMEOUT_FACTOR <n>] [SERIAL] [RATE [RATE_SLOT <n>]])
# SEAM picks the kernel-seam implementation (default: the one LUMACAM_PLATFORM chose).
# PCAP picks the libpcap the program links (default: the scripted one, lumacam_fake_pcap, so no
# unit test reaches a real interface; a libpcap function the script lacks is a link error).
# One GoogleTest executable, in a fresh temporary working directory per process (see
# tests/support/test_main.cpp), with a per-case time limit so a hung thread fails. The end-to-end
# executables (tests/e2e) give every case a CTest test and a process of its own: each streams for
# seconds, some hold a lock, and a failed one is run again alone. The other executables are one
# test each, all their cases in one process (with LUMACAM_TEST_EACH_CASE, a test per case): their
# cases take milliseconds, and a sanitizer build's process start-up and exit (the leak check) cost
# ten times a case, which made most of those stages.
# NETNS: the whole executable runs as one test inside a network namespace that
# tests/netns/run.sh creates (veth pair eth0 / pctool0), with the real libpcap; exit code 77
# (no namespace could be made) reports it skipped.
# TIMEOUT_FACTOR: the cases' limit is that many times LUMACAM_TEST_TIMEOUT (a case that streams
# far longer than the others in a sanitizer build).
# SERIAL: the cases run with no other test beside them (a frame rate judged against its target,
# which a host busy with other tests' streams cannot give).
function(lumacam_add_test name)
  cmake_parse_arguments(T "THREADED;RATE;NETNS;NO_VETH;SERIAL" "SEAM;PCAP;TIMEOUT_FACTOR;RATE_SLOT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SEAM)
    set(T_SEAM lumacam_sysdev)
  endif()
  if(T_NETNS)
    set(T_PCAP PkgConfig::PCAP)
  elseif(NOT T_PCAP)
    set(T_PCAP lumacam_fake_pcap)
  endif()
  add_executable(${name} ${T_SOURCES})
  # An executable's test files compile as one: apart, each parsed GoogleTest again and emitted the
  # same template code again, which made half the compile time of the multi-file tests. Their
  # helpers in unnamed namespaces must then differ in name; GCC's subobject-linkage warning takes
  # the included files for headers and is off for them.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumacam_test_main ${T_SEAM} ${T_PCAP} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_PCAP STREQUAL "lumacam_fake_pcap")
    # The scripted libpcap's objects go in whole: a static library placed before the protocol
    # library that a linked library pulls in would leave libpcap's calls unresolved.
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:lumacam_fake_pcap>)
  endif()
  if(T_NETNS)
    # NO_VETH: the namespace holds lo alone (no eth0 / pctool0 pair).
    set(veth_arg "")
    if(T_NO_VETH)
      set(veth_arg --no-veth)
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/netns/run.sh ${veth_arg} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS netns SKIP_RETURN_CODE 77 TIMEOUT 300)
    return()
  endif()
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  # RATE: the tests check a stream's frame rate and apply timing, or judge a loop that converges
  # only when each frame's settings reach their frame. Their label is "rate" (in place of the two
  # above: a discovered test takes one label), and they hold the lock of their RATE_SLOT (0 unless
  # given; the slots are taken modulo LUMACAM_RATE_SLOTS), so no more than that many stream beside
  # each other. The executables' slots are picked so the slots' run times come out alike.
  # A sanitizer build runs lumacam several times slower while its simulated board keeps its own
  # frame period: beside other tests' streams the firmware then files every per-frame setting
  # after its frame and what the case judges never reaches the sensor or the ISP. There they run
  # apart from the other tests (scripts/sanitize.sh: `ctest -LE '^rate$'`, then `-L '^rate$'`).
  set(lock "")
  if(T_RATE)
    set(labels rate)
    if(NOT T_RATE_SLOT)
      set(T_RATE_SLOT 0)
    elseif(NOT T_RATE_SLOT MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${name}: RATE_SLOT must be a whole number, not \"${T_RATE_SLOT}\"")
    endif()
    math(EXPR slot "${T_RATE_SLOT} % ${LUMACAM_RATE_SLOTS}")
    set(lock RESOURCE_LOCK lumacam_stream_rate_${slot})
  endif()
  if(T_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  set(timeout ${LUMACAM_TEST_TIMEOUT})
  if(T_TIMEOUT_FACTOR)
    math(EXPR timeout "${LUMACAM_TEST_TIMEOUT} * ${T_TIMEOUT_FACTOR}")
  endif()
  if(LUMACAM_TEST_EACH_CASE OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/e2e(/|$)")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${timeout} LABELS "${labels}" ${lock})
  else()
    # The case limit is the watchdog's in the test process; the run's own limit only backs it up.
    # Started before the end-to-end cases (COST) while CTest has no timings of its own yet, as in a
    # fresh clone: a long executable started last would hold the run's end on one core.
    math(EXPR whole_timeout "${timeout} * 10")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${whole_timeout} LABELS "${labels}" COST 1000
                         ENVIRONMENT LUMACAM_CASE_TIMEOUT=${timeout} ${lock})
  endif()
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

# lumacam_program_command(<out variable> <executable target>)
# The command that runs a program this build made, for build steps and tests that start it: its
# file, or in a cross build a small script that starts it through CMAKE_CROSSCOMPILING_EMULATOR
# (so a test process running under the emulator can start it as a program of its own).
function(lumacam_program_command out target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(words)
    foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
      string(APPEND words "'${word}' ")
    endforeach()
    set(wrapper ${CMAKE_BINARY_DIR}/emulated/${target})
    # One script per program, whichever folder asks first.
    get_property(made GLOBAL PROPERTY LUMACAM_EMULATED_${target})
    if(NOT made)
      set_property(GLOBAL PROPERTY LUMACAM_EMULATED_${target} TRUE)
      file(GENERATE OUTPUT ${wrapper}
           CONTENT "#!/bin/sh\nexec ${words}'$<TARGET_FILE:${target}>' \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    set(${out} ${wrapper} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()

# lumacam_build_path(<out variable> <path>)
# A path of the source or build tree as a test or benchmark takes it in a definition: relative to
# the build folder and resolved at run time by Build_Path() (tests/support/test_paths.h). An
# absolute path on the command line would make every clone of the tree miss the compiler cache for
# the files that get it.
function(lumacam_build_path out path)
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${path})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${out} "Build_Path(\"${rel}\")" PARENT_SCOPE)
endfunction()

# lumacam_program_build_path(<out variable> <executable target>)
# lumacam_program_command's command as a Build_Path() definition (see lumacam_build_path).
function(lumacam_program_build_path out target)
  lumacam_program_command(command ${target})
  if(command MATCHES "^\\$<")
    # The program itself: its folder in the build tree and its file name.
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    set(command ${dir}/$<TARGET_FILE_NAME:${target}>)
  endif()
  lumacam_build_path(path ${command})
  set(${out} ${path} PARENT_SCOPE)
endfunction()
