# A static library made of every source below a folder; an empty folder gives
# an interface target so that dependants link the same way before it fills.
function(korvu_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;EXCLUDE_REGEX;INCLUDE_DIRS;LINKS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_SOURCE_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE_REGEX AND sources)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE_REGEX}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRS})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE_DIRS})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# Adds every CMakeLists.txt-bearing subfolder of the current folder.
function(korvu_add_subfolders)
  file(GLOB children CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# The library of one area (a source folder): every source in the folder, with
# its headers reachable as "<area>/<header>" only from the area itself and
# from the targets that link it. Each area gets an include root of its own in
# the build tree holding nothing but a link named after the area to its
# folder, so including a header of an area one does not link fails to
# compile. Areas are declared bottom-up: an area may link only targets
# declared before it, so the areas cannot form a cycle.
function(korvu_area_library name folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  foreach(dependency ${ARG_LINKS})
    if(NOT TARGET ${dependency})
      message(FATAL_ERROR "${name} links ${dependency}, which is not declared below it")
    endif()
  endforeach()
  get_filename_component(area ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${area} SYMBOLIC)
  korvu_static_library(${name} SOURCE_DIRS ${folder} INCLUDE_DIRS ${root} LINKS ${ARG_LINKS})
  set_property(GLOBAL APPEND PROPERTY KORVU_AREAS ${name})
endfunction()

# A target that links every library listed: for programs that use a whole
# floor (the Ruby module, benchmarks, peers, fuzz targets).
function(korvu_floor name)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()
