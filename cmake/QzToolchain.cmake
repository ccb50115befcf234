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

# Unity builds (batches of 8 sources) make a full build several times faster
# but can hide a missing include; the header check (QzHeaderCheck.cmake) and a
# build with -DQZ_UNITY_BUILD=OFF find those.
option(QZ_UNITY_BUILD "Compile each library's sources in batches of 8" ON)
set(CMAKE_UNITY_BUILD ${QZ_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# One precompiled header for the libraries and one for the test programs, each
# compiled once and reused by every target.
option(QZ_PRECOMPILED_HEADERS "Reuse one precompiled header across targets" ON)

# Translation units that include Beast or much of Asio need about 1 GB each to
# compile; they share a pool sized to the machine's memory (2 GB a job), so a
# build at full parallelism does not run it out of memory. Lower it with
# -DQZ_HEAVY_JOBS=N; the overall job count is CMAKE_BUILD_PARALLEL_LEVEL.
cmake_host_system_information(RESULT qz_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR qz_heavy_default "${qz_memory_mib} / 2048")
if(qz_heavy_default LESS 1)
  set(qz_heavy_default 1)
endif()
set(QZ_HEAVY_JOBS ${qz_heavy_default} CACHE STRING "Parallel compile jobs for the heavy (Asio/Beast) sources")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS qz_heavy=${QZ_HEAVY_JOBS})

# g++ 12 reports false positives from inlined std::string code at -O2
# (array-bounds, stringop-overflow, restrict), and flags coroutine frames that
# hold a lambda from an unnamed namespace (subobject-linkage), which unity
# builds make common; none of these are faults of ours.
set(QZ_WARNINGS -Wall -Wextra -Wpedantic -Werror
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
    -Wno-subobject-linkage)
