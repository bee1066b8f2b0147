set(_preview_test_libs kelvarin_preview kelvarin_mupdf kelvarin_zip kelvarin_vlc)
kelvarin_add_test(test_preview_core
  SOURCES test_preview_core.cpp preview_fixtures.h
  LIBS ${_preview_test_libs}
  LABELS gui)
kelvarin_add_test(test_preview_documents
  SOURCES test_preview_documents.cpp preview_fixtures.h
  LIBS ${_preview_test_libs}
  LABELS gui)
kelvarin_add_test(test_preview_media
  SOURCES test_preview_media.cpp preview_fixtures.h
  LIBS ${_preview_test_libs}
  LABELS gui
  TIMEOUT 120)

# A window that shows the panel for the paths given, for looking at it by eye.
add_executable(preview_viewer preview_viewer.cpp)
target_link_libraries(preview_viewer PRIVATE kelvarin_preview)

if(KELVARIN_FUZZ)
  add_subdirectory(fuzz)
endif()
