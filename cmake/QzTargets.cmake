# qz_add_library(<name> DEPS <targets...>)
#   One folder under src/ is one static library named qz_<name>; its sources are
#   every .cpp below the folder. Headers are included as "<folder>/<file>.hpp".
#   A source named <x>_subsystem.cpp exports a subsystem descriptor
#   (qz::subsystems::<x>_subsystem(), see src/ipc/subsystem.hpp): it is noted
#   here and src/lib lists it in the generated product_subsystems.cpp.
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
  add_library(qz_${name} STATIC ${sources})
  target_include_directories(qz_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(qz_${name} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(qz_${name} PUBLIC ${ARG_DEPS})
  target_precompile_headers(qz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/core/pch.hpp)
  foreach(file ${ARG_HEAVY})
    set_source_files_properties(${file} PROPERTIES JOB_POOL_COMPILE qz_heavy)
  endforeach()
endfunction()

# qz_add_test(<name> DEPS <targets...>)
#   One test program per library: every *_test.cpp below the current folder.
function(qz_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name}_tests PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/test_pch.hpp)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
