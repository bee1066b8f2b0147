kelvarin_add_test(test_ftp_protocol GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ftp_protocol.cpp
  LIBS kelvarin_remote_access
  LABELS unit)

# Misbehaving servers made by the test itself on 127.0.0.1.
kelvarin_add_test(test_ftp_faults GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ftp_faults.cpp ${CMAKE_CURRENT_LIST_DIR}/test_ftp_script_server.h
  LIBS kelvarin_remote_access
  LABELS unit
  TIMEOUT 120)
