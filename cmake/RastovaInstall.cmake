# What `cmake --install` adds beside the programs and modules (whose rules
# live with their targets), the uninstall target, and the Debian package.

set(rastova_dist ${CMAKE_SOURCE_DIR}/dist)

# Desktop integration in the freedesktop places: the menu entry, the icon in
# the hicolor theme, the AppStream description.
install(FILES ${rastova_dist}/rastova.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${rastova_dist}/icons/rastova.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${rastova_dist}/icons/rastova-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME rastova.png)
endforeach()
install(FILES ${rastova_dist}/org.rastova.rastova.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog, compressed reproducibly (no name or time in
# the gzip header) as Debian wants them.
set(rastova_gzipped "")
foreach(source man/rastova.1 man/kxtrack.1 changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_BINARY_DIR}/dist/${name}.gz)
  add_custom_command(OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND gzip -9 -n -c ${rastova_dist}/${source} > ${gzipped}
    DEPENDS ${rastova_dist}/${source}
    VERBATIM)
  list(APPEND rastova_gzipped ${gzipped})
endforeach()
add_custom_target(rastova_dist_files ALL DEPENDS ${rastova_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/dist/rastova.1.gz ${CMAKE_BINARY_DIR}/dist/kxtrack.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${rastova_dist}/kxtrack.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kxtrack)
install(FILES ${rastova_dist}/virtual-cameras.conf DESTINATION ${RASTOVA_INSTALL_DATADIR})
# Debian's place for them, named after the package (GNUInstallDirs would
# take the project's capitalised name).
install(FILES ${rastova_dist}/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rastova)

# uninstall: the reverse of the last install from this build folder.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)

# The Debian package: `cmake --build build --target package` writes
# build/rastova_<version>_<arch>.deb, installed under /usr, stripped, its
# dependencies read by dpkg-shlibdeps from the libraries the files link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastova)
set(CPACK_PACKAGE_VENDOR Quillfen)
set(CPACK_PACKAGE_CONTACT "Quillfen <maintainers@rastova.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live object tracking for cameras and video files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://rastova.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The summary above is its first line; CPack indents the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Rastova shows the live picture of a V4L2 camera or a video file. Drag a
rectangle over an object, or let it find a face, and a red turned rectangle
follows that object from frame to frame, while a second view shows the
tracker's back projection.

The command-line companion kxtrack tracks without windows: it writes the
tracked region of every frame to a CSV table and can save an annotated
video.")
include(CPack)
