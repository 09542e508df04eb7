# Install rules (cmake --install), the package configuration for find_package, brondlehttp.pc
# for pkg-config, and the Debian package of tovlin (cpack -G DEB).
#   component "dev":    the static library, its headers, the CMake and pkg-config files
#   component "tovlin": the program and its manual page (the only content of the .deb)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRONDLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brondlehttp)
set(BRONDLE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/brondlehttp)

install(TARGETS brondlehttp EXPORT brondlehttpTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        FILE_SET HEADERS DESTINATION ${BRONDLE_INCLUDE_DIR} COMPONENT dev)
install(EXPORT brondlehttpTargets NAMESPACE brondle:: DESTINATION ${BRONDLE_CMAKE_DIR} COMPONENT dev)

get_property(BRONDLE_FIND_DEPENDENCIES GLOBAL PROPERTY BRONDLE_FIND_DEPENDENCIES)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/brondlehttpConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/brondlehttpConfig.cmake
                              INSTALL_DESTINATION ${BRONDLE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/brondlehttpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brondlehttpConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/brondlehttpConfigVersion.cmake
        DESTINATION ${BRONDLE_CMAKE_DIR} COMPONENT dev)

# The .pc file finds its prefix from where it lies, so an installed tree can be moved (or
# installed with --prefix) and still be found.
get_property(pc_requires GLOBAL PROPERTY BRONDLE_PC_REQUIRES)
get_property(pc_libs GLOBAL PROPERTY BRONDLE_PC_LIBS)
list(JOIN pc_requires ", " BRONDLE_PC_REQUIRES)
list(JOIN pc_libs " " BRONDLE_PC_LIBS)
file(RELATIVE_PATH BRONDLE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" BRONDLE_PC_TO_PREFIX "${BRONDLE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/brondlehttp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/brondlehttp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brondlehttp.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(TARGETS tovlin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tovlin)
# Debian keeps manual pages compressed; without gzip the page goes in as it is.
if(NOT WIN32)
  find_program(BRONDLE_GZIP gzip)
  set(BRONDLE_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/docs/tovlin.1)
  if(BRONDLE_GZIP)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tovlin.1.gz
                       COMMAND ${BRONDLE_GZIP} -9 -n -c ${BRONDLE_MAN_PAGE} > ${CMAKE_CURRENT_BINARY_DIR}/tovlin.1.gz
                       DEPENDS ${BRONDLE_MAN_PAGE} VERBATIM)
    add_custom_target(tovlin_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tovlin.1.gz)
    set(BRONDLE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/tovlin.1.gz)
  endif()
  install(FILES ${BRONDLE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tovlin)
endif()

# The Debian package that holds the shared library ASoname of this build (libssl3 on
# bookworm, libssl3t64 on later releases); libssl3 where dpkg does not know the file.
function(brondle_debian_package_of soname out_var)
  set(package libssl3)
  get_filename_component(dev_library "${OPENSSL_SSL_LIBRARY}" DIRECTORY)
  find_program(BRONDLE_DPKG_QUERY dpkg-query)
  if(BRONDLE_DPKG_QUERY AND EXISTS "${dev_library}/${soname}")
    get_filename_component(real "${dev_library}/${soname}" REALPATH)
    foreach(path "${dev_library}/${soname}" "${real}")
      execute_process(COMMAND ${BRONDLE_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner
                      RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
        set(package ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
  endif()
  set(${out_var} ${package} PARENT_SCOPE)
endfunction()

set(CPACK_PACKAGE_NAME tovlin)
set(CPACK_PACKAGE_VENDOR "brondleHTTP")
set(CPACK_PACKAGE_CONTACT "brondleHTTP developers <brondlehttp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP downloader: one GET of a URL into a file")
# The first line is the summary, the rest the long description.
set(CPACK_DEBIAN_TOVLIN_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
tovlin fetches one document with one HTTP GET request and writes the response
body, byte for byte, into a file. Its console texts are German; /q silences them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tovlin)
set(CPACK_DEBIAN_TOVLIN_PACKAGE_NAME tovlin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The run-time libraries (libc, libstdc++, and whatever the library links later) come from
# dpkg-shlibdeps, so the Depends line never goes stale.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libssl is loaded at run time (on the first https request), so dpkg-shlibdeps cannot see it
# in the program: the package that ships the libssl.so.3 of this build is named outright.
if(NOT WIN32)
  brondle_debian_package_of(libssl.so.3 BRONDLE_DEB_LIBSSL)
  set(CPACK_DEBIAN_TOVLIN_PACKAGE_DEPENDS "${BRONDLE_DEB_LIBSSL} (>= 3.0.0)")
endif()
# https needs the trust store of the public web; libssl itself does not bring it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
include(CPack)
