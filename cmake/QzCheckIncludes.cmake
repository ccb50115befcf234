# cmake -DSOURCE_DIR=<checkout> -DDEPENDENCIES=<file> -P QzCheckIncludes.cmake
#
# Checks every `#include "<folder>/..."` in src/<lib>/ and tests/<lib>/ against
# the libraries <lib> may use, as written by qz_check_layering() at configure
# time: one line per library, the library then every library it may use. Fails
# listing each include that reaches a library outside that set.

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

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "${count} include(s) reach a library outside the declared dependencies:\n  ${listed}\n"
                      "Add the library to DEPS in the includer's CMakeLists.txt if the layering allows it, "
                      "or move the code.")
endif()
message(STATUS "Every include stays within the declared dependencies of its library.")
