# cmake -DCHECK=<QzCheckIncludes.cmake> -DFIXTURE=<dir> -P check_floor_report.cmake
#
# Runs the include check on the floor fixture and requires that it fails
# naming exactly the includes that break the subfolder floors.

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE}
                        -DDEPENDENCIES=${FIXTURE}/dependencies.txt -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a fixture with upward subfolder includes:\n${report}")
endif()

set(expected
  "src/lib/base/upward.cpp: #include \"lib/flow/start.hpp\" (lib/base sits below lib/flow in src/lib/subfolder_floors.txt)"
  "src/lib/base/reaches_root.cpp: #include \"lib/service.hpp\" (lib/base sits below the root of lib)"
  "src/lib/stray: subfolder stray is missing from src/lib/subfolder_floors.txt")
foreach(line IN LISTS expected)
  string(FIND "${report}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the report: ${line}\nreport:\n${report}")
  endif()
endforeach()

foreach(allowed "downward.cpp" "root_service.cpp" "held_test.cpp" "unlisted.cpp" "lib/base/state.hpp")
  string(FIND "${report}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the report names an allowed include (${allowed}):\n${report}")
  endif()
endforeach()
message(STATUS "The floor report names each upward subfolder include and nothing else.")
