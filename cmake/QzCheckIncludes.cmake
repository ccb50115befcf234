# cmake -DSOURCE_DIR=<checkout> -DDEPENDENCIES=<file> -P QzCheckIncludes.cmake
#
# Checks every `#include "<folder>/..."` in src/<lib>/ and tests/<lib>/ against
# the libraries <lib> may use, as written by qz_check_layering() at configure
# time: one line per library, the library then every library it may use. Fails
# listing each include that reaches a library outside that set.
#
# A feature folder may also declare subfolder floors in
# src/<feature>/subfolder_floors.txt: one first-level subfolder per line,
# lowest first (blank lines and `#` lines ignored). A source in subfolder S
# may include "<feature>/T/..." only when T is S or listed before it, and may
# not include a file directly in src/<feature>/: the root sits above every
# subfolder. Root files may include any subfolder; tests/ is not held to
# floors. A first-level subfolder missing from the list fails the check.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT DEPENDENCIES)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -DDEPENDENCIES=<file> -P QzCheckIncludes.cmake")
endif()

file(STRINGS ${DEPENDENCIES} lines)
set(libraries "")
foreach(line ${lines})
  string(REPLACE " " ";" words "${line}")
  list(GET words 0 lib)
  list(APPEND libraries ${lib})
  set(allowed_${lib} ${words})
endforeach()

set(faults "")
foreach(lib ${libraries})
  foreach(root src tests)
    file(GLOB_RECURSE files ${SOURCE_DIR}/${root}/${lib}/*.cpp ${SOURCE_DIR}/${root}/${lib}/*.hpp)
    foreach(file ${files})
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
      foreach(include ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${include}")
        if(folder IN_LIST libraries AND NOT folder IN_LIST allowed_${lib})
          file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
          string(STRIP "${include}" include)
          list(APPEND faults "${shown}: ${include} (qz_${lib} does not depend on qz_${folder})")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# Subfolder floors, per feature folder that declares them.
file(GLOB floor_lists ${SOURCE_DIR}/src/*/subfolder_floors.txt)
foreach(floor_list ${floor_lists})
  get_filename_component(feature_dir ${floor_list} DIRECTORY)
  get_filename_component(feature ${feature_dir} NAME)
  file(RELATIVE_PATH shown_list ${SOURCE_DIR} ${floor_list})
  file(STRINGS ${floor_list} floor_lines)
  set(floors "")
  foreach(line ${floor_lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND floors ${line})
  endforeach()

  file(GLOB children LIST_DIRECTORIES true ${feature_dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      get_filename_component(subfolder ${child} NAME)
      if(NOT subfolder IN_LIST floors)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${child})
        list(APPEND faults "${shown}: subfolder ${subfolder} is missing from ${shown_list}")
      endif()
    endif()
  endforeach()

  file(GLOB_RECURSE files ${feature_dir}/*.cpp ${feature_dir}/*.hpp)
  foreach(file ${files})
    file(RELATIVE_PATH inside ${feature_dir} ${file})
    if(NOT inside MATCHES "/")
      continue()  # a root file may include any subfolder
    endif()
    string(REGEX REPLACE "/.*" "" from "${inside}")
    list(FIND floors ${from} from_floor)
    if(from_floor EQUAL -1)
      continue()  # already reported as a missing subfolder
    endif()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${feature}/")
    foreach(include ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${feature}/([^\"]*)\".*" "\\1" target "${include}")
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      string(STRIP "${include}" include)
      if(NOT target MATCHES "/")
        list(APPEND faults "${shown}: ${include} (${feature}/${from} sits below the root of ${feature})")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" to "${target}")
      list(FIND floors ${to} to_floor)
      if(to_floor GREATER from_floor)
        list(APPEND faults "${shown}: ${include} (${feature}/${from} sits below ${feature}/${to} in ${shown_list})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "${count} layering fault(s): an include reaching a library outside the declared "
                      "dependencies or a subfolder above the includer's floor, or a subfolder missing "
                      "from its floor list:\n  ${listed}\n"
                      "Add the library to DEPS in the includer's CMakeLists.txt if the layering allows it, "
                      "or move the code; list a new subfolder in its feature's subfolder_floors.txt.")
endif()
message(STATUS "Every include stays within the declared dependencies of its library.")
