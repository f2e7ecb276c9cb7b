# What `cmake --install` and `cpack -G DEB` put on a machine: both libraries (with their
# SONAME links), quilex-probe, the public headers under include/quilex/, quilex.pc for
# pkg-config and the Quilex CMake package (Quilex::quilex, Quilex::host). Each file belongs
# to one component, and each component is one Debian package:
#   runtime  the libraries (libquilex0)
#   dev      headers, the development links, quilex.pc and the CMake package (libquilex-dev)
#   tool     quilex-probe (quilex-probe)
include(GNUInstallDirs)

set(QUILEX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quilex)
set(QUILEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quilex)

# An installed program or plug-in finds the host library beside it, wherever the tree lands.
set_target_properties(quilex PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET quilex-probe)
  file(RELATIVE_PATH probe_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(quilex-probe PROPERTIES INSTALL_RPATH "$ORIGIN/${probe_to_lib}")
  install(TARGETS quilex-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
install(TARGETS quilex quilex_host LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT dev)

# The headers a program needs to use the external interfaces: every host header (the
# parser, description, packet, data-input and property interfaces among them), and the
# plug-in's entry points, the settings they take, the DVD reader's factory and the codec
# utilities. The parsers' classes are the plug-in's own: a host reaches them through
# CreateParserFF and IParser only.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Host DESTINATION ${QUILEX_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")
foreach(header
    Proc/Parsers/ParserFF/Export.h
    Proc/Parsers/ParserFF/SettingsParser.h
    Proc/Parsers/DVD/DVDReader.h
    Proc/CodecParsers/H264_HEVC_Common.h
    Proc/CodecParsers/H264CodecParser.h
    Proc/CodecParsers/HEVCCodecParser.h
    Proc/CodecParsers/AACCodecParser.h)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${QUILEX_INSTALL_INCLUDEDIR}/${folder}
          COMPONENT dev)
endforeach()

# pkg-config: the paths are written relative to the file, so that a tree moved (or
# installed under another prefix by the Debian package) stays usable. A program linked
# through it finds the libraries of a prefix outside the linker's own folders by its run
# path; under /usr and /usr/local (the Debian package's and the linker's own) it needs none.
# Which of the two files is installed is decided by the prefix installed to.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(QUILEX_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
set(QUILEX_PC_RPATH "-Wl,-rpath,\${libdir} ")
configure_file(${CMAKE_SOURCE_DIR}/cmake/quilex.pc.in ${CMAKE_BINARY_DIR}/quilex.pc @ONLY)
set(QUILEX_PC_RPATH "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/quilex.pc.in ${CMAKE_BINARY_DIR}/pc-system/quilex.pc
               @ONLY)
install(CODE "
  set(pc \"${CMAKE_BINARY_DIR}/quilex.pc\")
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
    set(pc \"${CMAKE_BINARY_DIR}/pc-system/quilex.pc\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"\${pc}\")
" COMPONENT dev)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuilexConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/QuilexConfig.cmake
                              INSTALL_DESTINATION ${QUILEX_INSTALL_CMAKEDIR}
                              PATH_VARS QUILEX_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuilexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuilexConfig.cmake ${CMAKE_BINARY_DIR}/QuilexConfigVersion.cmake
        DESTINATION ${QUILEX_INSTALL_CMAKEDIR} COMPONENT dev)

# cpack -G DEB: the same files as three Debian packages, split as Debian splits a library.
set(CPACK_PACKAGE_NAME quilex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quilex maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Media-parsing plug-in library over FFmpeg")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquilex${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquilex-dev)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quilex-probe)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Media-parsing plug-in library over FFmpeg: the libraries")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Media-parsing plug-in library over FFmpeg: headers, pkg-config and CMake files")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "quilex-probe, which shows what the library finds in media")
# The libraries need FFmpeg, Boost.Locale, glog, uchardet and the DVD libraries at run
# time: dpkg-shlibdeps names the run-time packages of the release the package is built on
# (libavformat59 on Debian 12, libavformat61 on Debian 13, ...) and their versions, so a
# package is never installed where its libraries are not, and the libraries never pull a
# -dev package in. The headers, quilex.pc and the CMake package need FFmpeg's and Boost's
# headers; the tool its library of the same version and the language names of iso-codes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(quilex_runtime_depends "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${quilex_runtime_depends}, libavformat-dev, libavcodec-dev, libavutil-dev, \
libavfilter-dev, libswscale-dev, libboost-dev, libboost-locale-dev, libgoogle-glog-dev, \
libuchardet-dev, libdvdnav-dev, libdvdread-dev, pkg-config")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${quilex_runtime_depends}")
# libavfilter is opened with dlopen, which dpkg-shlibdeps does not see: its run-time
# package is the one that holds the library file this build found.
find_library(quilex_avfilter_file NAMES avfilter HINTS ${AVFILTER_LIBRARY_DIRS})
find_program(quilex_dpkg dpkg)
if(quilex_avfilter_file AND quilex_dpkg)
  get_filename_component(quilex_avfilter_real ${quilex_avfilter_file} REALPATH)
  execute_process(COMMAND ${quilex_dpkg} -S ${quilex_avfilter_real}
                  OUTPUT_VARIABLE quilex_avfilter_owner ERROR_QUIET RESULT_VARIABLE found)
  if(found EQUAL 0 AND quilex_avfilter_owner MATCHES "^([^:,]+)")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  endif()
endif()
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "iso-codes")
# With the Python module, a fourth package: python3-quilex (the package quilex in Debian's
# dist-packages), which needs the libraries of the same version and the Python its module
# was built for.
if(TARGET quilex_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quilex)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python package over the quilex media-parsing library")
  math(EXPR python_next_minor "${QUILEX_PYTHON_VERSION_MINOR} + 1")
  set(python_version ${QUILEX_PYTHON_VERSION_MAJOR}.${QUILEX_PYTHON_VERSION_MINOR})
  # The module's own libraries (FFmpeg and the rest) come through the libraries' package.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${quilex_runtime_depends}, python3 (>= ${python_version}), \
python3 (<< ${QUILEX_PYTHON_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas")
endif()
include(CPack)
