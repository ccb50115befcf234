# Every header compiles on its own. Unity batches and precompiled headers can
# hide a missing include (the batch or the precompiled header supplies it), so
# check_headers compiles one generated translation unit per header of src/ and
# tests/, each including its header twice (which also checks #pragma once),
# without either. It is not part of the default build: scripts/test builds it
# together with everything else before any test runs, so a header that does
# not compile on its own fails the build there (and a loaded machine only makes
# it slower). Build it alone with `cmake --build build/release --target
# check_headers`. Only what changed is recompiled, so it stays cheap after the
# first run.

function(qz_add_header_check)
  set(out ${CMAKE_BINARY_DIR}/header_check)
  set(units "")
  foreach(root src tests)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${root}
         ${CMAKE_SOURCE_DIR}/${root}/*.hpp)
    foreach(header ${headers})
      # The precompiled headers are not headers in this sense.
      if(header MATCHES "(^|/)(test_)?pch\\.hpp$")
        continue()
      endif()
      set(unit ${out}/${root}/${header}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
      list(APPEND units ${unit})
    endforeach()
  endforeach()

  add_library(check_headers OBJECT EXCLUDE_FROM_ALL ${units})
  # tests/ comes first, as for the test programs.
  target_include_directories(check_headers PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # Only the usage requirements (include folders, definitions) of these matter.
  target_link_libraries(check_headers PRIVATE qz_all GTest::gmock)
  # What the process-level test helpers are compiled with (qz_test_runs_application,
  # and the stand-in agents lib_tests names).
  target_compile_definitions(check_headers PRIVATE QZ_QUILLARBOR_EXE="$<TARGET_FILE:quillarbor>"
                                                   QZ_FAKE_CODEX="$<TARGET_FILE:fake_codex>"
                                                   QZ_FAKE_ACP="$<TARGET_FILE:fake_acp>")
  # Nothing is run, so no optimisation or debug information is worth its time.
  target_compile_options(check_headers PRIVATE ${QZ_WARNINGS} -O0 -g0)
  set_target_properties(check_headers PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON
                                                 JOB_POOL_COMPILE qz_header_check)
endfunction()
