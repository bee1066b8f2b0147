# The multi-file rename builds from its own sources so its tests do not wait on the window.
set(KELVARIN_MULTI_RENAME_SOURCES
  ${PROJECT_SOURCE_DIR}/src/kelvarin/multi_rename.cpp ${PROJECT_SOURCE_DIR}/src/kelvarin/multi_rename.h)
kelvarin_add_test(test_multi_rename GTEST
  SOURCES test_multi_rename.cpp ${KELVARIN_MULTI_RENAME_SOURCES}
  LIBS kelvarin_files kelvarin_common Qt6::Widgets
  LABELS unit)
kelvarin_add_test(test_multi_rename_dialog
  SOURCES test_multi_rename_dialog.cpp ${KELVARIN_MULTI_RENAME_SOURCES}
  LIBS kelvarin_files kelvarin_common Qt6::Widgets
  LABELS gui)
