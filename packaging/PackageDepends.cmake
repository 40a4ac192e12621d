# Read by cpack as it makes the package (CPACK_PROJECT_CONFIG_FILE), after the build.
# The program may load libcurl at run time instead of linking it, and dpkg-shlibdeps names
# libcurl4 only when the program links it; in that case it is not named a second time.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND objdump -p ${CPACK_TESSALY_PROGRAM}
                OUTPUT_VARIABLE program_headers ERROR_VARIABLE objdump_error RESULT_VARIABLE objdump_status)
if(NOT objdump_status EQUAL 0)
  message(FATAL_ERROR "objdump cannot read ${CPACK_TESSALY_PROGRAM}: ${objdump_error}")
endif()
if(NOT program_headers MATCHES "\n *NEEDED +libcurl\\.so\\.4\n")
  # 7.85 brought the protocol list by name that the HTTP service sets.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libcurl4 (>= 7.85.0)")
endif()
