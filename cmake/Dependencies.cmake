# Every third-party library the program links, found once for all targets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Concurrent Test)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(libssh 0.10 CONFIG REQUIRED)
find_package(Qt6Keychain CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
pkg_check_modules(LIBVLC REQUIRED IMPORTED_TARGET libvlc)

# MuPDF ships static archives only, and its pkg-config file is wrong: name its parts by hand.
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET
  freetype2 harfbuzz libopenjp2 zlib mujs gumbo jbig2dec libjpeg)
find_library(MUPDF_LIB mupdf REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
add_library(kelvarin_mupdf INTERFACE)
target_link_libraries(kelvarin_mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB} PkgConfig::MUPDF_DEPS m)

if(KELVARIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
