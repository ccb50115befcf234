# Compiler launcher, linker and job pools shared by every target.

find_program(QZ_CCACHE ccache)
if(QZ_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QZ_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

find_program(QZ_MOLD mold)
find_program(QZ_LLD ld.lld)
if(QZ_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(QZ_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Translation units that include Asio/Beast need much memory; they share a smaller pool.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS qz_heavy=12)

# g++ 12 reports false positives from inlined std::string code at -O2
# (array-bounds, stringop-overflow, restrict), and flags coroutine frames that
# hold a lambda from an unnamed namespace (subobject-linkage), which unity
# builds make common; none of these are faults of ours.
set(QZ_WARNINGS -Wall -Wextra -Wpedantic -Werror
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
    -Wno-subobject-linkage)
