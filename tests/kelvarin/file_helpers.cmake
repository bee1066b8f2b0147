kelvarin_add_test(test_file_helpers GTEST
  SOURCES test_file_helpers.cpp
  LIBS kelvarin_files
  LABELS unit)
