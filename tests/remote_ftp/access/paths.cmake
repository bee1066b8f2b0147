kelvarin_add_test(test_paths GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_paths.cpp
  LIBS kelvarin_remote_access
  LABELS unit)
