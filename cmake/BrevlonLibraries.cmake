# The project's libraries and the programs built against them.
#
# Each library folder (lib/platform, lib/core/model, ...) is one static library
# named after its path below lib/ (brevlon_platform, brevlon_core_model, ...),
# with its headers in include/ and its sources in src/. A library sees only
# its own include folder and those of the libraries it links, so an include
# against the direction of the dependencies does not build.

# The library of a folder below lib/, e.g. core/eval -> brevlon_core_eval.
function(brevlon_library_name folder out)
  string(REPLACE "/" "_" name "brevlon_${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# brevlon_library(FOLDER [SOURCES extra...] [LINKS libraries...]): the static
# library of lib/FOLDER from src/*.cpp (and the extra sources), linking the
# given libraries publicly.
function(brevlon_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  brevlon_library_name(${folder} name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# The programs of a tree that mirrors lib/ (bench/, fuzz/): every .cpp file
# below ROOT/FOLDER is one program linked with the library of FOLDER and the
# given libraries. The programs land in BINARY_DIR, side by side.
function(brevlon_programs root binary_dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  set(programs)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH folder ${root} ${folder})
    brevlon_library_name(${folder} library)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${library} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${binary_dir})
    list(APPEND programs ${name})
  endforeach()
  set(BREVLON_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
