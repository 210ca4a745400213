# The layers of the code, as the compiler sees them. Every library is given,
# as include directories, only the folders it may include: a view under
# BUILD/layers/ that holds a link to each of those folders (or to a single
# header) under its own name, so that `#include "x/y.h"` and <x/y.h> of any
# other folder fail to compile. What the compiler cannot see (a path with
# "..", an include inside a folder of the same view) tests/check_layers.sh
# checks.
#
#   velmo_include_view(TARGET SCOPE PATH...)
#     PATH: a folder of the source tree (platform) or one file (platform/cp437.h)
#     SCOPE: PUBLIC, PRIVATE or INTERFACE, as for target_include_directories
function(velmo_include_view target scope)
  string(TOLOWER "${scope}" kind)
  set(view ${CMAKE_BINARY_DIR}/layers/${target}.${kind})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "velmo_include_view: no ${path} in the source tree")
    endif()
    get_filename_component(parent ${path} DIRECTORY)
    if(parent)
      file(MAKE_DIRECTORY ${view}/${parent})
    endif()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()
