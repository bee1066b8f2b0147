kelvarin_add_test(test_explorer_details
  SOURCES test_explorer_details.cpp
  LIBS kelvarin_explorer
  LABELS gui)
kelvarin_add_test(test_explorer_layout
  SOURCES test_explorer_layout.cpp
  LIBS kelvarin_explorer
  LABELS gui)
