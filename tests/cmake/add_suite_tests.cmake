# Run after a test binary is linked: lists its cases and writes the CTest file that registers them.
#
# Each test suite becomes one CTest test that runs all its cases in one process (starting an
# instrumented binary costs more than most cases), except the suites named in SPLIT, whose cases are
# registered one by one because each runs long on its own.
#
# Variables: TEST_EXECUTABLE, CTEST_FILE, WORKING_DIR, TIMEOUT (seconds for a suite or a case),
# SPLIT (suite names separated by commas, without the instantiation prefix of parameterised suites).

cmake_policy(VERSION 3.20)
string(REPLACE "," ";" SPLIT "${SPLIT}")

execute_process(
    COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIR}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(suite "")
set(split OFF)
set(hasCases OFF)

macro(flush_suite)
    if(NOT suite STREQUAL "" AND NOT split AND hasCases)
        string(APPEND script
            "add_test([=[${suite}]=] [==[${TEST_EXECUTABLE}]==] [=[--gtest_filter=${suite}.*]=])\n"
            "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
            " TIMEOUT ${TIMEOUT})\n")
    endif()
endmacro()

foreach(line IN LISTS lines)
    # A comment after a name shows a parameter or a type.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line STREQUAL "" OR line MATCHES "^Running main")
        continue()
    endif()
    if(line MATCHES "^  ")
        string(STRIP "${line}" case)
        if(case MATCHES "^DISABLED_" OR suite MATCHES "DISABLED_")
            continue()
        endif()
        set(hasCases ON)
        if(split)
            set(name "${suite}.${case}")
            string(APPEND script
                "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [=[--gtest_filter=${name}]=])\n"
                "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
                " TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=])\n")
        endif()
    else()
        flush_suite()
        string(REGEX REPLACE "\\.$" "" suite "${line}")
        string(REGEX REPLACE "^.*/" "" base "${suite}")
        set(hasCases OFF)
        if(base IN_LIST SPLIT)
            set(split ON)
        else()
            set(split OFF)
        endif()
    endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")
