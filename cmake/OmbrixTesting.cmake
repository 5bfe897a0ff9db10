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

function(_ombrix_register_run name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;FIXTURES;ENV;ARGS" ${ARGN})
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
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${_env};${T_ENV}"
    TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# ombrix_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [FIXTURES ...] [ENV VAR=value ...])
function(ombrix_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ombrix_test_support GTest::gtest_main ombrix_flags)
  _ombrix_register_run(${name} TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS} FIXTURES ${T_FIXTURES} ENV ${T_ENV})
endfunction()

# ombrix_add_benchmark(<name> SOURCES ... LIBS ... [ARGS ...]): a program that prints figures.
function(ombrix_add_benchmark name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS;FIXTURES;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ombrix_test_support ombrix_flags)
  # The figures are also kept in build/bench/, and scripts/test.sh prints them after the summary.
  _ombrix_register_run(${name} TIMEOUT "${T_TIMEOUT}" LABELS bench FIXTURES ${T_FIXTURES} ARGS ${T_ARGS}
    ENV ${T_ENV} "OMBRIX_TEE_OUTPUT=${CMAKE_BINARY_DIR}/bench/${name}.txt")
endfunction()
