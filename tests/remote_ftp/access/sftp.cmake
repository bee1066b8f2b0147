# SFTP client: known_hosts handling (unit) and the client against real OpenSSH servers.
kelvarin_add_test(test_sftp_known_hosts GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sftp_known_hosts.cpp
  LIBS kelvarin_remote_access
  LABELS unit)
kelvarin_add_test(test_sftp_client GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sftp_client.cpp
  LIBS kelvarin_remote_access
  LABELS integration
  TIMEOUT 300)
