kelvarin_add_test(test_notes GTEST
  SOURCES test_notes.cpp
  LIBS kelvarin_explorer SQLite::SQLite3
  LABELS unit)
