# What `cmake --install` adds beside the programs and modules (whose rules
# live with their targets), the uninstall target, and the Debian package.

# uninstall: the reverse of the last install from this build folder.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)
