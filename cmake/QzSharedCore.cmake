# qz_shared: every library of src/ linked once into one shared object, which
# the test programs, their stand-in programs and the benchmarks load instead of
# each linking its own copy of the core. Linked statically, 36 test programs
# and 60 benchmarks each carried the whole core and its debug information
# (tests 8 GB, benchmarks 3 GB of a 15 GB tree). The application itself still
# links the static libraries: one file, no loader work at start.
#
# The objects are the libraries' own (compiled position-independent for this,
# see QzToolchain.cmake), so nothing is compiled twice. Calls inside the object
# bind to its own definitions (-Bsymbolic-functions), as in the application.
option(QZ_SHARED_CORE "Link the test programs and benchmarks with one shared core" ON)

function(qz_add_shared_core)
  set(anchor ${CMAKE_BINARY_DIR}/qz_shared_anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The core's libraries, as one shared object.\n")
  add_library(qz_shared SHARED ${anchor})
  set_target_properties(qz_shared PROPERTIES OUTPUT_NAME quillarbor-core UNITY_BUILD OFF)
  target_link_options(qz_shared PRIVATE -Wl,-Bsymbolic-functions)
  foreach(folder ${QZ_LIBRARY_FOLDERS})
    set(lib qz_${folder})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    target_sources(qz_shared PRIVATE $<TARGET_OBJECTS:${lib}>)
    if(TARGET ${lib}_heavy)
      target_sources(qz_shared PRIVATE $<TARGET_OBJECTS:${lib}_heavy>)
    endif()
    # What the library's users compile with: its include folders and
    # definitions, and those of what it uses.
    target_include_directories(qz_shared PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_include_directories(qz_shared SYSTEM PUBLIC
                               $<TARGET_PROPERTY:${lib},INTERFACE_SYSTEM_INCLUDE_DIRECTORIES>)
    target_compile_definitions(qz_shared PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    # What it links besides the core's own libraries: all of it into the
    # object, and what its users build against to them.
    get_target_property(links ${lib} LINK_LIBRARIES)
    foreach(link ${links})
      if(link AND NOT link MATCHES "^qz_")
        target_link_libraries(qz_shared PRIVATE ${link})
      endif()
    endforeach()
    get_target_property(uses ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(use ${uses})
      if(use AND NOT use MATCHES "^qz_" AND NOT use MATCHES "LINK_ONLY")
        target_link_libraries(qz_shared PUBLIC ${use})
      endif()
    endforeach()
  endforeach()
endfunction()

# qz_link_core(<target> <PRIVATE|PUBLIC|INTERFACE> <libraries...>)
#   Links <target>, a test program, stand-in or benchmark, with the core: the
#   shared core, or with QZ_SHARED_CORE off the named static libraries alone (the
#   tsan tree builds only what its few programs use).
function(qz_link_core target scope)
  if(QZ_SHARED_CORE)
    target_link_libraries(${target} ${scope} qz_shared)
  else()
    target_link_libraries(${target} ${scope} ${ARGN})
  endif()
endfunction()
