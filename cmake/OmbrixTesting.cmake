# Test programs are Windows executables; ctest runs them under Wine through the emulator wrapper.

set(OMBRIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix owned by this build")

# "Z:\..." form of a Linux path, as Wine shows it to Windows programs.
function(ombrix_windows_path out unix_path)
  string(REPLACE "/" "\\" _p "${unix_path}")
  set(${out} "Z:${_p}" PARENT_SCOPE)
endfunction()

# Environment every Windows program run by ctest gets (scripts/wine-run.sh adds Wine's own).
function(_ombrix_test_environment out name)
  ombrix_windows_path(_src ${CMAKE_SOURCE_DIR})
  ombrix_windows_path(_bin ${CMAKE_BINARY_DIR})
  set(_tmp_unix ${CMAKE_BINARY_DIR}/test-tmp/${name})
  ombrix_windows_path(_tmp ${_tmp_unix})
  set(${out}
    "WINEPREFIX=${OMBRIX_WINEPREFIX}"
    "OMBRIX_TEST_SOURCE_DIR=${_src}"
    "OMBRIX_TEST_BINARY_DIR=${_bin}"
    "OMBRIX_TEST_TMP=${_tmp}"
    "OMBRIX_TEST_TMP_UNIX=${_tmp_unix}"
    PARENT_SCOPE)
endfunction()

# A run passes only when it reached its end (RUN_END: "gtest" or "line", see scripts/wine-run.sh)
# within TIMEOUT seconds; the wrapper ends it then and names the last test started. ctest's own
# time-out, a little later, only catches a wrapper that hangs itself.
function(_ombrix_register_run name)
  cmake_parse_arguments(T "" "TIMEOUT;RUN_END" "LABELS;FIXTURES;ENV;ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  _ombrix_test_environment(_env ${name})
  foreach(f IN LISTS T_FIXTURES)
    if(f STREQUAL "offline_tor")
      ombrix_windows_path(_ot ${OMBRIX_OFFLINE_TOR_DIR})
      list(APPEND _env "OMBRIX_OFFLINE_TOR=${_ot}")
    elseif(f STREQUAL "testnet")
      ombrix_windows_path(_tn ${OMBRIX_TESTNET_DIR})
      list(APPEND _env "OMBRIX_TESTNET=${_tn}" "OMBRIX_TESTNET_TORRC=${_tn}\\client.torrc"
                       "OMBRIX_TEST_CA_BUNDLE=${_tn}\\ca.pem")
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(APPEND _env "OMBRIX_RUN_END=${T_RUN_END}" "OMBRIX_RUN_TIMEOUT=${T_TIMEOUT}")
  math(EXPR _ctest_timeout "${T_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${_env};${T_ENV}"
    TIMEOUT ${_ctest_timeout})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# ombrix_test_program(<name> SOURCES ... [LIBS ...]): a GoogleTest program; ombrix_benchmark_program
# likewise for a program with a main of its own, which gets the end line a complete run prints
# (tests/support/run_end.cpp).
function(ombrix_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ombrix_test_support GTest::gtest_main ombrix_flags)
endfunction()

function(ombrix_benchmark_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ombrix_test_support ombrix_run_end ombrix_flags)
  target_link_options(${name} PRIVATE -Wl,--wrap=main)
endfunction()

# ombrix_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [FIXTURES ...] [ENV VAR=value ...])
function(ombrix_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  ombrix_test_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  _ombrix_register_run(${name} RUN_END gtest TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS} FIXTURES ${T_FIXTURES} ENV ${T_ENV})
endfunction()

# ombrix_add_benchmark(<name> SOURCES ... LIBS ... [ARGS ...]): a program that prints figures.
function(ombrix_add_benchmark name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS;FIXTURES;ENV" ${ARGN})
  ombrix_benchmark_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  # The figures are also kept in build/bench/, and scripts/test.sh prints them after the summary.
  _ombrix_register_run(${name} RUN_END line TIMEOUT "${T_TIMEOUT}" LABELS bench FIXTURES ${T_FIXTURES} ARGS ${T_ARGS}
    ENV ${T_ENV} "OMBRIX_TEE_OUTPUT=${CMAKE_BINARY_DIR}/bench/${name}.txt")
endfunction()

# Python's unittest programs (Linux side) pass only on the "OK" that closes a complete run: a run
# that ends early prints none, whatever its exit status.
function(ombrix_unittest_run_end name)
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "\nOK( \\([^)]*\\))?\n*$")
endfunction()
