kelvarin_add_test(test_explorer_wiring
  SOURCES test_explorer_wiring.cpp
  LIBS kelvarin_explorer
  LABELS gui
  TIMEOUT 300)
