kelvarin_add_test(test_fileops GTEST
  SOURCES test_fileops.cpp
  LIBS kelvarin_explorer
  LABELS unit)
