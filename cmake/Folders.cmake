# Each host folder is one static library of the sources it holds, so a new file needs no
# build change and two people adding files never edit the same list.
#
# The layers look only down, and the build holds them to it: a folder's library offers its
# headers through an include root of its own, <build>/include/<folder>, which holds that folder
# alone (as a link), never the whole of src/. A source therefore sees its own folder and the
# folders of the libraries it links, and an include of a layer above it does not compile
# (tests/layers checks both).
function(tessaly_folder_library name dir)
  set(root ${PROJECT_BINARY_DIR}/include/${dir})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE fmt::fmt)
    return()
  endif()
  add_library(${name} STATIC ${sources} ${ARGN})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PRIVATE tessaly_warnings PUBLIC fmt::fmt)
endfunction()
