# Installation into the usual places and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS kelvarin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  # The libraries vcpkg copied beside the program, and the folder that windeployqt and
  # VLC's files were put into (the README's installer steps).
  install(DIRECTORY $<TARGET_FILE_DIR:kelvarin>/ DESTINATION ${CMAKE_INSTALL_BINDIR}
          FILES_MATCHING PATTERN "*.dll")
  set(KELVARIN_WINDOWS_RUNTIME_DIR "" CACHE PATH "Qt and libVLC files to install beside the program")
  if(KELVARIN_WINDOWS_RUNTIME_DIR)
    install(DIRECTORY ${KELVARIN_WINDOWS_RUNTIME_DIR}/ DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

if(UNIX AND NOT APPLE)
  set(pkg ${PROJECT_SOURCE_DIR}/packaging)
  install(FILES ${pkg}/kelvarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg}/icons/kelvarin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${pkg}/icons/kelvarin-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kelvarin.png)
  endforeach()
  # The man page carries the version; Debian keeps man pages compressed.
  configure_file(${pkg}/kelvarin.1.in ${CMAKE_BINARY_DIR}/packaging/kelvarin.1 @ONLY)
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/kelvarin.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9nf -k ${CMAKE_BINARY_DIR}/packaging/kelvarin.1
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/kelvarin.1
    COMMENT "Compressing the man page")
  add_custom_target(kelvarin_man ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/kelvarin.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/kelvarin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME kelvarin)
set(CPACK_PACKAGE_VENDOR "Kelvarin")
set(CPACK_PACKAGE_CONTACT "Kelvarin <kelvarin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Pengelola file desktop untuk folder lokal dan server FTP, FTPS dan SFTP")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kelvarin)
set(CPACK_PACKAGE_EXECUTABLES kelvarin Kelvarin)
set(CPACK_STRIP_FILES ON)
# Debian: the run-time libraries the program links are found by dpkg-shlibdeps; what it
# loads by name at run time (Qt's platform plugins, VLC's codecs) is named here.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, vlc-plugin-base")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-image-formats-plugins, vlc-plugin-video-output, gnome-keyring | kwalletmanager")
# Windows: an installer (NSIS, or WiX with cpack -G WIX) over the folder that
# windeployqt and the libVLC files were added to (see the README).
set(CPACK_NSIS_DISPLAY_NAME Kelvarin)
set(CPACK_NSIS_PACKAGE_NAME Kelvarin)
set(CPACK_WIX_UPGRADE_GUID "6F1C4E2A-9B3D-4C8E-A5F7-2D0B8E91C3A4")
include(CPack)
