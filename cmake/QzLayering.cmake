# The layering rules, checked mechanically: configure fails when a folder under
# src/ is not in QZ_LIBRARY_FOLDERS or a library depends on one listed after it,
# and the CTest test "layering.includes" (QzCheckIncludes.cmake) fails when a
# source includes a header of a library that its own library does not depend on.

# Every folder under src/ is a library of the list, and every listed folder that
# exists is built.
function(qz_check_library_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*)
  foreach(child ${children})
    # A folder left empty by a move (git does not remove it) is not a library.
    file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/src/${child}/*.cpp ${CMAKE_SOURCE_DIR}/src/${child}/*.hpp)
    if(files AND NOT child IN_LIST QZ_LIBRARY_FOLDERS)
      message(FATAL_ERROR "src/${child} is not in QZ_LIBRARY_FOLDERS (CMakeLists.txt): add it at its "
                          "place in the layering order")
    endif()
  endforeach()
  foreach(lib ${QZ_LIBRARY_FOLDERS})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${lib} AND NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${lib}/CMakeLists.txt)
      message(FATAL_ERROR "src/${lib} has no CMakeLists.txt: a library folder declares its library "
                          "with qz_add_library()")
    endif()
  endforeach()
endfunction()

# The qz_ libraries named in a target's link properties, without generator
# expression wrappers (LINK_ONLY and the like).
function(qz_library_links target out)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  set(found "")
  foreach(item ${direct} ${interface})
    string(REGEX MATCHALL "qz_[a-z_-]+" names "${item}")
    foreach(dep ${names})
      string(REGEX REPLACE "^qz_" "" dep ${dep})
      if(dep IN_LIST QZ_LIBRARY_FOLDERS AND NOT dep IN_LIST found)
        list(APPEND found ${dep})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Each library depends only on libraries listed before it. Writes <file>: one
# line per library, the library then every library it may use (itself and its
# dependencies' closure), for the include test.
function(qz_check_layering file)
  set(lines "")
  set(index 0)
  foreach(lib ${QZ_LIBRARY_FOLDERS})
    if(TARGET qz_${lib})
      qz_library_links(qz_${lib} deps)
      set(closure ${lib})
      foreach(dep ${deps})
        list(FIND QZ_LIBRARY_FOLDERS ${dep} dep_index)
        if(NOT dep_index LESS index)
          message(FATAL_ERROR "qz_${lib} depends on qz_${dep}, which is not below it in QZ_LIBRARY_FOLDERS "
                              "(CMakeLists.txt): a library may only use those listed before it")
        endif()
        list(APPEND closure ${closure_${dep}})
      endforeach()
      list(REMOVE_DUPLICATES closure)
      set(closure_${lib} ${closure})
      string(REPLACE ";" " " text "${closure}")
      string(APPEND lines "${lib} ${text}\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}")
endfunction()
