# Every third-party library the program links, found once for all targets. kelvarin_zip,
# kelvarin_vlc and kelvarin_mupdf hide how each system provides those three: Debian's
# packages through pkg-config, on Windows vcpkg's CMake packages and the SDK that ships with VLC.
set(KELVARIN_QT_PARTS Core Gui Widgets Concurrent)
if(KELVARIN_BUILD_TESTS)
  list(APPEND KELVARIN_QT_PARTS Test)
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS ${KELVARIN_QT_PARTS})
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(libssh 0.10 CONFIG REQUIRED)
find_package(Qt6Keychain CONFIG REQUIRED)

add_library(kelvarin_zip INTERFACE)
add_library(kelvarin_vlc INTERFACE)
add_library(kelvarin_mupdf INTERFACE)

if(WIN32)
  find_package(libzip CONFIG REQUIRED)
  target_link_libraries(kelvarin_zip INTERFACE libzip::zip)
  find_package(unofficial-libmupdf CONFIG REQUIRED)
  target_link_libraries(kelvarin_mupdf INTERFACE unofficial::libmupdf::libmupdf)

  # libVLC is not in vcpkg. VLC's Windows archive (vlc-3.0.x-win64.7z or .zip) carries an
  # "sdk" folder with the headers and import libraries; libvlc.dll, libvlccore.dll and the
  # "plugins" folder beside it are what the program loads at run time.
  set(LIBVLC_SDK_DIR "$ENV{ProgramW6432}/VideoLAN/VLC/sdk" CACHE PATH
    "The sdk folder of VLC 3 for Windows (64-bit): holds include/vlc/vlc.h and lib/libvlc.lib")
  find_path(LIBVLC_INCLUDE_DIR vlc/vlc.h
    PATHS "${LIBVLC_SDK_DIR}/include" NO_DEFAULT_PATH REQUIRED)
  find_library(LIBVLC_LIBRARY NAMES libvlc vlc
    PATHS "${LIBVLC_SDK_DIR}/lib" NO_DEFAULT_PATH REQUIRED)
  target_include_directories(kelvarin_vlc INTERFACE "${LIBVLC_INCLUDE_DIR}")
  target_link_libraries(kelvarin_vlc INTERFACE "${LIBVLC_LIBRARY}")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
  pkg_check_modules(LIBVLC REQUIRED IMPORTED_TARGET libvlc)
  target_link_libraries(kelvarin_zip INTERFACE PkgConfig::LIBZIP)
  target_link_libraries(kelvarin_vlc INTERFACE PkgConfig::LIBVLC)

  # MuPDF ships static archives only, and its pkg-config file is wrong: name its parts by hand.
  pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET
    freetype2 harfbuzz libopenjp2 zlib mujs gumbo jbig2dec libjpeg)
  find_library(MUPDF_LIB mupdf REQUIRED)
  find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
  target_link_libraries(kelvarin_mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB} PkgConfig::MUPDF_DEPS m)
endif()

if(KELVARIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
