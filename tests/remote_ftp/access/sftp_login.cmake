# SFTP logins with key files, the SSH agent and host key answers against real OpenSSH servers.
kelvarin_add_test(test_sftp_login GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sftp_login.cpp
  LIBS kelvarin_remote_access
  LABELS integration
  TIMEOUT 300)
