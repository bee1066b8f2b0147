kelvarin_add_test(test_ftp_protocol GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ftp_protocol.cpp
  LIBS kelvarin_remote_access
  LABELS unit)
