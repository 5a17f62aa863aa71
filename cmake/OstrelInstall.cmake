# Install rules: headers under include/ostrel/, the library under the multiarch library folder,
# the exported CMake package (Ostrel::ostrel) and the pkg-config file ostrel.pc.
include(CMakePackageConfigHelpers)

set(OSTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)

install(TARGETS ostrel
  EXPORT OstrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Ostrel_Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Ostrel_Runtime
          NAMELINK_COMPONENT Ostrel_Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Ostrel_Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public headers, one a line; the private helpers under src/ostrel/detail/,
# src/ostrel/io/ and src/ostrel/locator/ are never installed.
set(OSTREL_PUBLIC_HEADERS
  global.h
  constants.h
  trimesh_declaration.h
  vector.h
  trimesh_sort.h
  trimesh_face.h
  trimesh_node.h
  trimesh_edge.h
  trimesh_error.h
  trimesh_mesh.h
  trimesh_location.h
  trimesh_locator.h
  trimesh_transfer.h
  trimesh_transfer_operator.h
  trimesh_field_io.h
  trimesh_side.h
  trimesh_progress.h
  trimesh_message.h
  trimesh_report.h
  export.h
)
list(TRANSFORM OSTREL_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/src/ostrel/)
install(FILES ${OSTREL_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrel
  COMPONENT Ostrel_Development)
install(EXPORT OstrelTargets
  NAMESPACE Ostrel::
  DESTINATION ${OSTREL_CMAKE_DIR}
  COMPONENT Ostrel_Development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OstrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  INSTALL_DESTINATION ${OSTREL_CMAKE_DIR})
# The shared library's SONAME carries the major version, so the package promises the same.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  DESTINATION ${OSTREL_CMAKE_DIR}
  COMPONENT Ostrel_Development)

# ostrel.pc finds the prefix from its own place (${pcfiledir}), so that an install moved with
# `cmake --install --prefix` or DESTDIR still works; absolute library or include folders are
# written as they are.
set(OSTREL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(OSTREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(OSTREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH OSTREL_PC_UP "/ostrel-root/${OSTREL_PC_DIR}" "/ostrel-root")
  string(REGEX REPLACE "/$" "" OSTREL_PC_UP "${OSTREL_PC_UP}")
  set(OSTREL_PC_PREFIX "\${pcfiledir}/${OSTREL_PC_UP}")
  set(OSTREL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(OSTREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(OSTREL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ostrel.pc.in ${PROJECT_BINARY_DIR}/ostrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrel.pc
  DESTINATION ${OSTREL_PC_DIR}
  COMPONENT Ostrel_Development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Ostrel_Runtime)
