kelvarin_add_test(test_explorer_undo
  SOURCES test_explorer_undo.cpp
  LIBS kelvarin_explorer
  LABELS gui
  TIMEOUT 300)
