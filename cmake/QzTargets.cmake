# How the project's targets are made. Every library, test program and benchmark
# goes through one of these functions so that they all share one set of
# compiler options and one precompiled header.

# qz_add_precompiled_header(<target> <header> [DEPS <targets...>])
#   Makes <target>, a tiny object library whose only job is to precompile
#   <header> once. Targets that use it call qz_reuse_precompiled_header(): g++
#   accepts a precompiled header only under the same language options, so every
#   user must share the global flags (they do: options differ only in warnings,
#   include folders and macros the header never mentions). DEPS lend their
#   compile definitions so the header sees what its users see.
function(qz_add_precompiled_header target header)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${target}_anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Lets ${target} precompile its header.\n")
  add_library(${target} OBJECT ${anchor})
  target_compile_options(${target} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_precompile_headers(${target} PRIVATE ${header})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()

# qz_reuse_precompiled_header(<target> <pch target>)
function(qz_reuse_precompiled_header target pch)
  if(QZ_PRECOMPILED_HEADERS)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${pch})
  endif()
endfunction()

# qz_add_library(<name> DEPS <targets...> [HEAVY <files...>])
#   One folder under src/ is one static library named qz_<name>; its sources are
#   every .cpp below the folder. Headers are included as "<folder>/<file>.hpp".
#   A source named <x>_subsystem.cpp exports a subsystem descriptor
#   (qz::subsystems::<x>_subsystem(), see src/ipc/subsystem.hpp): it is noted
#   here and src/lib lists it in the generated product_subsystems.cpp.
#   DEPS are the libraries it may use: only those listed before it in
#   QZ_LIBRARY_FOLDERS (configure fails otherwise; see qz_check_layering).
#
#   HEAVY names the few sources that include Beast or much of Asio and need
#   about 1 GB each to compile (absolute paths or relative to the folder). They
#   are compiled in a target of their own, qz_<name>_heavy, an object library
#   whose objects go into qz_<name>: it compiles outside the unity batches (a
#   batch of them would need several GB), with the library's own include
#   folders, definitions and options. Example:
#     qz_add_library(platform DEPS qz_core
#                    HEAVY shell/bridge/bridge_router.cpp shell/bridge/bridge_accept.cpp)
function(qz_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEAVY" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    if(stem MATCHES "_subsystem$")
      set_property(GLOBAL APPEND PROPERTY QZ_SUBSYSTEM_FUNCTIONS ${stem})
      set_property(GLOBAL APPEND PROPERTY QZ_SUBSYSTEM_LIBRARIES qz_${name})
    endif()
  endforeach()
  if(NOT sources)
    # Only headers so far (records and texts of a subsystem still being built).
    add_library(qz_${name} INTERFACE)
    target_include_directories(qz_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qz_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  set(heavy "")
  foreach(file ${ARG_HEAVY})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT file IN_LIST sources)
      message(FATAL_ERROR "qz_add_library(${name}): HEAVY file ${file} is not a source of src/${name}")
    endif()
    list(REMOVE_ITEM sources ${file})
    list(APPEND heavy ${file})
  endforeach()

  add_library(qz_${name} STATIC ${sources})
  target_include_directories(qz_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(qz_${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(qz_${name} PUBLIC ${ARG_DEPS})
  qz_reuse_precompiled_header(qz_${name} qz_pch)

  if(heavy)
    set(lib qz_${name})
    add_library(${lib}_heavy OBJECT ${heavy})
    # The library's flags as evaluated at generation, so links and options added
    # to qz_<name> after this call reach its heavy files too.
    target_include_directories(${lib}_heavy PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${lib}_heavy PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
    target_compile_options(${lib}_heavy PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_OPTIONS>)
    set_target_properties(${lib}_heavy PROPERTIES UNITY_BUILD OFF)
    qz_reuse_precompiled_header(${lib}_heavy qz_pch)
    target_sources(${lib} PRIVATE $<TARGET_OBJECTS:${lib}_heavy>)
  endif()
endfunction()

# qz_add_test(<name> DEPS <targets...> [SLOW <gtest patterns...>])
#   One test program per library: every .cpp below the current folder. Test
#   cases are discovered when CTest runs, so building a test program never waits
#   for another program to run. SLOW names the cases (gtest filter patterns such
#   as Suite.Case or Suite.*) that take seconds by nature (real time-outs, the
#   whole application started); they carry the CTest label "slow", so
#   `ctest -LE slow` leaves them out while iterating.
function(qz_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SLOW" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Every program runs with a data folder of its own (tests/support).
  add_executable(${name}_tests ${sources} ${CMAKE_SOURCE_DIR}/tests/support/private_app_data.cpp)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name}_tests PRIVATE ${QZ_WARNINGS})
  # The core's libraries come from the shared core (qz_link_core); DEPS name
  # the ones the program is about, and whatever else it needs besides.
  set(core "")
  set(others "")
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^qz_")
      list(APPEND core ${dep})
    else()
      list(APPEND others ${dep})
    endif()
  endforeach()
  qz_link_core(${name}_tests PRIVATE ${core})
  target_link_libraries(${name}_tests PRIVATE ${others} GTest::gtest_main GTest::gmock)
  qz_reuse_precompiled_header(${name}_tests qz_test_pch)
  set(environment ENVIRONMENT "QZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # A ThreadSanitizer tree's cases carry its options, the suppression file
  # above all, so a case judges alike whether CTest runs it through the test
  # preset or straight from the build tree.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    list(APPEND environment ENVIRONMENT_MODIFICATION
         "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
  # Every case is labelled with its program, so a preset can run some programs
  # alone (the tsan preset does).
  set(program program:${name})
  if(ARG_SLOW)
    list(JOIN ARG_SLOW ":" slow)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-${slow}"
                         PROPERTIES ${environment} LABELS ${program})
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "${slow}"
                         TEST_LIST ${name}_slow_cases PROPERTIES ${environment})
    # The discovery flattens a list of labels into loose words (the second
    # label would be lost), so the slow cases get both of theirs from a script
    # CTest runs after the discovery has named them.
    set(slow_labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_slow_labels.cmake)
    file(WRITE ${slow_labels} "if(${name}_slow_cases)\n"
                              "  set_tests_properties(\${${name}_slow_cases} PROPERTIES LABELS \"slow;${program}\")\n"
                              "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${slow_labels})
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES ${environment} LABELS ${program})
  endif()
endfunction()

# qz_test_runs_application(<test program>)
#   For a test program that starts the built quillarbor executable: the path is
#   compiled in as QZ_QUILLARBOR_EXE, and only the program's link (not its
#   compilation) waits for the executable, so the tests build alongside it.
function(qz_test_runs_application target)
  target_compile_definitions(${target} PRIVATE QZ_QUILLARBOR_EXE="$<TARGET_FILE:quillarbor>")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:quillarbor>)
endfunction()
