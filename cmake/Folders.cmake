# Each host folder is one static library of the sources it holds, so a new file needs no
# build change and two people adding files never edit the same list.
function(tessaly_folder_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE fmt::fmt)
    return()
  endif()
  add_library(${name} STATIC ${sources} ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE tessaly_warnings PUBLIC fmt::fmt)
endfunction()
