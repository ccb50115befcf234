# cmake -DSOURCE_DIR=<checkout> -P QzCheckReadmeVariables.cmake
#
# Every environment variable the core reads by name in src/ (a literal given
# to getenv or an *_env lookup, or a constant named k...Env... or
# k...Variable) is named in the README's "Environment variables" section, so
# that nothing that changes what the core does goes unmentioned there. Fails
# listing each one missing.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -P QzCheckReadmeVariables.cmake")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Environment variables\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"Environment variables\" section")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${end} section)
endif()

set(readers "getenv\\(\"[A-Z][A-Z0-9_]+\"\\)|_env\\(\"[A-Z][A-Z0-9_]+\"\\)|k[A-Za-z]*(Env|Variable)[A-Za-z]* *= *\"[A-Z][A-Z0-9_]+\"")
set(names "")
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "${readers}")
  foreach(line ${lines})
    string(REGEX MATCHALL "${readers}" reads "${line}")
    foreach(read ${reads})
      string(REGEX REPLACE ".*\"([A-Z][A-Z0-9_]+)\".*" "\\1" name "${read}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)

set(missing "")
foreach(name ${names})
  string(REGEX MATCH "`${name}[`=]|[ ,]${name}[`,=]" named "${section}")
  if(NOT named)
    list(APPEND missing ${name})
  endif()
endforeach()
list(LENGTH names count)
if(missing)
  list(JOIN missing ", " text)
  message(FATAL_ERROR "README.md's \"Environment variables\" section does not name: ${text}")
endif()
message(STATUS "all ${count} variables the core reads are named in the README")
