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
# GNU ld gathers the compiler's start-up and cold code (.text.startup,
# .text.unlikely) apart from the rest; mold and lld merge them into .text in
# input order unless asked. Kept apart, the ~100 static initialisers run from a
# few pages instead of faulting in pages all over a 10 MB text at every
# launch, and cold paths stop diluting the hot ones.
if(QZ_MOLD OR QZ_LLD)
  add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

# Every object is position-independent: the test programs and benchmarks load
# the libraries as one shared object (QzSharedCore.cmake), the application
# links the same objects statically. -fPIC everywhere, executables included,
# since they reuse the libraries' precompiled header, which must be compiled
# the same way. Without semantic interposition a call within the core binds to
# the core's own definition, as it would statically.
add_compile_options(-fPIC -fno-semantic-interposition)

# Asio keeps the memory of a thread's last few coroutine frames for the next
# ones. A bridge call nests four frames and a command task started from it
# three more; with the default two kept, every call went to the heap for
# some. Every object must see the same count: the cache is part of a type
# all of them share.
add_compile_definitions(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)

# Thin archives: a static library names its objects instead of holding a copy
# of each (1.3 GB of the tree).
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Unity builds (batches of 8 sources) make a full build several times faster
# but can hide a missing include; the header check (QzHeaderCheck.cmake) and a
# build with -DQZ_UNITY_BUILD=OFF find those.
option(QZ_UNITY_BUILD "Compile each library's sources in batches of 8" ON)
set(CMAKE_UNITY_BUILD ${QZ_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# One precompiled header for the libraries and one for the test programs, each
# compiled once and reused by every target.
option(QZ_PRECOMPILED_HEADERS "Reuse one precompiled header across targets" ON)

# A unity batch compiled with debug information takes up to about 1.1 GB
# (the largest batches of the command arms and the bridge tests, with or
# without the sanitizers; most take 0.3-0.4 GB), and linking the shared core
# or the application with its debug information about 2 GB. Every compile and link job therefore runs in a pool
# sized to the machine's memory, so a build at full parallelism on a machine
# with many cores and little memory does not thrash (unbounded, 32 jobs on
# 24 GB took longer than an hour). Lower or raise them with -DQZ_COMPILE_JOBS=N
# and -DQZ_LINK_JOBS=N; CMAKE_BUILD_PARALLEL_LEVEL caps both.
cmake_host_system_information(RESULT qz_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
function(qz_jobs_for_memory result mib_per_job)
  math(EXPR jobs "${qz_memory_mib} / ${mib_per_job}")
  if(jobs LESS 1)
    set(jobs 1)
  endif()
  set(${result} ${jobs} PARENT_SCOPE)
endfunction()
qz_jobs_for_memory(qz_compile_default 1024)
qz_jobs_for_memory(qz_link_default 4096)
# A header's check unit needs about 400 MB: its own, wider pool.
qz_jobs_for_memory(qz_header_check_jobs 512)
set(QZ_COMPILE_JOBS ${qz_compile_default} CACHE STRING "Parallel compile jobs (sized to memory: 1 GB a job)")
set(QZ_LINK_JOBS ${qz_link_default} CACHE STRING "Parallel link jobs (sized to memory: 4 GB a job)")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS qz_compile=${QZ_COMPILE_JOBS} qz_link=${QZ_LINK_JOBS}
                                             qz_header_check=${qz_header_check_jobs})
set(CMAKE_JOB_POOL_COMPILE qz_compile)
set(CMAKE_JOB_POOL_LINK qz_link)

# The project builds with clang 19 (see docs/ARCHITECTURE.md for why not g++).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "Quillarbor builds with clang 19 or newer (found ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION}); the presets choose clang++-19")
endif()
set(QZ_WARNINGS -Wall -Wextra -Wpedantic -Werror
    -include ${CMAKE_SOURCE_DIR}/src/core/toolchain/quiet_stable_sort.hpp)
