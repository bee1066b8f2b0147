kelvarin_add_test(test_explorer_window
  SOURCES test_explorer_window.cpp
  LIBS kelvarin_explorer
  LABELS gui)
