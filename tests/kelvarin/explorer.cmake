kelvarin_add_test(test_explorer_window
  SOURCES test_explorer_window.cpp
  LIBS kelvarin_explorer
  LABELS gui)
kelvarin_add_test(test_multi_rename_dialog
  SOURCES test_multi_rename_dialog.cpp
  LIBS kelvarin_explorer
  LABELS gui)
