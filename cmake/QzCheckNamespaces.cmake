# cmake -DSOURCE_DIR=<checkout> -DFEATURES=<folder,folder,...> [-DNESTED=<folder,...>] -P QzCheckNamespaces.cmake
#
# A feature's code lives in its feature's namespace, so a reader meeting
# `team::name` looks in src/team/. Checks every header and source under
# src/<feature>/ (a folder of FEATURES) for namespace blocks in qz::storage or
# in another feature's namespace (the folder name with `-` as `_`); for each
# folder of NESTED, a namespace qz::<folder>::<sub> named for one of its
# subfolders is declared only by files in that subfolder. A block holding
# nothing but forward declarations of classes, structs or enums names another
# namespace's types without declaring anything in it, and passes. Fails
# listing each block by file and line.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT FEATURES)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -DFEATURES=<folder,...> [-DNESTED=<folder,...>] "
                      "-P QzCheckNamespaces.cmake")
endif()
string(REPLACE "," ";" FEATURES "${FEATURES}")
string(REPLACE "," ";" NESTED "${NESTED}")

set(feature_namespaces "")
foreach(feature ${FEATURES})
  string(REPLACE "-" "_" namespace ${feature})
  list(APPEND feature_namespaces ${namespace})
endforeach()

set(forward_declaration "^[ \t]*(template[ \t]*<[^>]*>[ \t]*)?(class|struct|enum([ \t]+class|[ \t]+struct)?)[ \t]+[A-Za-z_][A-Za-z0-9_]*([ \t]*:[ \t]*[A-Za-z0-9_:]+)?[ \t]*<semicolon>[ \t]*$")

# The lines of `file` as a list, with the characters a CMake list treats
# specially (`;`, `[`, `]`, `\`) replaced by placeholders.
function(read_lines file out)
  file(READ ${file} text)
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Appends to `faults` each block of `file` whose namespace `forbidden`
# (a function of the namespace name, here a regex) matches and that declares
# more than forward declarations.
function(check_file file forbidden why)
  read_lines(${file} lines)
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  set(number 0)
  set(open "")
  set(local_faults "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(open)
      if(line MATCHES "^}")
        set(open "")
      elseif(NOT reported AND NOT line MATCHES "^[ \t]*$" AND NOT line MATCHES "^[ \t]*//"
             AND NOT line MATCHES "${forward_declaration}")
        list(APPEND local_faults "${shown}:${open_line}: namespace ${open} (${why})")
        set(reported TRUE)
      endif()
    elseif(line MATCHES "^namespace[ \t]+(qz(::[A-Za-z0-9_]+)*)[ \t]*{")
      set(namespace ${CMAKE_MATCH_1})
      if(namespace MATCHES "${forbidden}")
        set(open ${namespace})
        set(open_line ${number})
        set(reported FALSE)
      endif()
    endif()
  endforeach()
  set(faults ${faults} ${local_faults} PARENT_SCOPE)
endfunction()

set(faults "")
foreach(feature ${FEATURES})
  string(REPLACE "-" "_" own ${feature})
  set(others ${feature_namespaces})
  list(REMOVE_ITEM others ${own})
  list(APPEND others storage)
  string(REPLACE ";" "|" others "${others}")
  file(GLOB_RECURSE files ${SOURCE_DIR}/src/${feature}/*.hpp ${SOURCE_DIR}/src/${feature}/*.cpp)
  foreach(file ${files})
    check_file(${file} "^qz::(${others})(::|$)" "code in src/${feature}/ declares in qz::${own}")
  endforeach()
endforeach()

foreach(folder ${NESTED})
  string(REPLACE "-" "_" own ${folder})
  file(GLOB children LIST_DIRECTORIES TRUE RELATIVE ${SOURCE_DIR}/src/${folder} ${SOURCE_DIR}/src/${folder}/*)
  set(subfolders "")
  foreach(child ${children})
    if(IS_DIRECTORY ${SOURCE_DIR}/src/${folder}/${child})
      list(APPEND subfolders ${child})
    endif()
  endforeach()
  file(GLOB_RECURSE files ${SOURCE_DIR}/src/${folder}/*.hpp ${SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(file ${files})
    file(RELATIVE_PATH inside ${SOURCE_DIR}/src/${folder} ${file})
    set(others ${subfolders})
    if(inside MATCHES "^([^/]+)/")
      list(REMOVE_ITEM others ${CMAKE_MATCH_1})
    endif()
    if(others)
      string(REPLACE ";" "|" others "${others}")
      check_file(${file} "^qz::${own}::(${others})(::|$)"
                 "qz::${own}::<name> belongs to the code in src/${folder}/<name>/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "${count} namespace block(s) declare outside their folder's namespace:\n  ${listed}\n"
                      "Declare in the namespace of the file's folder, and qualify the callers; "
                      "a forward declaration of another namespace's type may stay in a block of its own.")
endif()
message(STATUS "Every feature file declares in its own feature's namespace.")
