cmake_minimum_required(VERSION 3.25)

# Fails when a source file under src/ includes a header of a layer above its own, or when code
# outside platform/ includes a system library that only platform/ may wrap.
#   cmake -DSOURCE_DIR=<project> -P CheckLayers.cmake
#
# Layers, bottom up (DESIGN.md, section 3). frame/ sits in two: its service registry low, its
# TV host high. Files of one layer may include each other.

set(TAVI_LAYERS
  platform json platform/scene utilities services telemetry frame/registry navigation study
  frame scenes app)
# The headers and sources of frame/ that make up the registry layer.
set(TAVI_FRAME_REGISTRY IOrrGlobal3 OrrGlobal3)
set(TAVI_WRAPPED_LIBRARIES "SDL[_a-z]*\\.h|curl/|zip\\.h|sqlite3\\.h|openssl/")

# The layer of a path relative to src/ ("frame/Loader.h"), or "" outside every layer.
function(tavi_layer_of path out)
  set(layer "")
  if(path MATCHES "^platform/scene/")
    set(layer platform/scene)
  elseif(path MATCHES "^frame/([^/.]+)\\.(h|cpp)$")
    if(CMAKE_MATCH_1 IN_LIST TAVI_FRAME_REGISTRY)
      set(layer frame/registry)
    else()
      set(layer frame)
    endif()
  elseif(path MATCHES "^([a-z_]+)/")
    set(layer ${CMAKE_MATCH_1})
  endif()
  if(NOT layer IN_LIST TAVI_LAYERS)
    set(layer "")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  tavi_layer_of(${file} layer)
  if(layer STREQUAL "")
    continue()
  endif()
  list(FIND TAVI_LAYERS ${layer} rank)
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target ${CMAKE_MATCH_1})
      if(NOT EXISTS ${SOURCE_DIR}/src/${target})
        continue()  # a header beside the file, or a test kit's
      endif()
      tavi_layer_of(${target} target_layer)
      if(target_layer STREQUAL "")
        continue()
      endif()
      list(FIND TAVI_LAYERS ${target_layer} target_rank)
      if(target_rank GREATER rank)
        string(APPEND faults "  src/${file} (${layer}) includes ${target} (${target_layer}, above it)\n")
      endif()
    elseif(NOT file MATCHES "^platform/" AND line MATCHES "#[ \t]*include[ \t]*<(${TAVI_WRAPPED_LIBRARIES})")
      string(APPEND faults "  src/${file} includes a <${CMAKE_MATCH_1}> header: only platform/ wraps that library\n")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(faults)
  message(FATAL_ERROR "Includes that point up the layers:\n${faults}"
                      "Dependencies point down only: move the code, or hand it down through an interface.")
endif()
message(STATUS "${count} files under src/ include only their own layer and those below it")
