# What `cmake --install` adds beside the programs and modules (whose rules
# live with their targets), and the uninstall target.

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
