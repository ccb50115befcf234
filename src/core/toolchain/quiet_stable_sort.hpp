#pragma once
// Included before every translation unit (see cmake/QzToolchain.cmake).
//
// libstdc++ 12's std::stable_sort and std::inplace_merge use its own
// get_temporary_buffer, which C++23 deprecates; clang reports that use from
// inside the library header at every instantiation. The warning is silenced
// for the text of that one header alone, so a deprecated call in our code
// still fails the build.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
