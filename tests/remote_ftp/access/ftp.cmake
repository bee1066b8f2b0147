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

# Real servers of tools/services/ftp (vsftpd plain and FTPS, pyftpdlib with MLSD, ProFTPD and
# Pure-FTPd FTPS).
kelvarin_add_test(test_ftp_servers GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ftp_servers.cpp
  LIBS kelvarin_remote_access
  LABELS integration
  TIMEOUT 300)

# The TLS cases once more with the client capped at TLS 1.2: data connections must
# resume the control session in both protocol versions.
add_test(NAME test_ftp_servers_tls12 COMMAND test_ftp_servers --gtest_filter=Real/FtpServers.*Tls:Real/FtpsDataSessions.*:FtpsTrust.*)
set(_kv_ftp_run ${CMAKE_BINARY_DIR}/test-runtime/test_ftp_servers_tls12)
file(MAKE_DIRECTORY ${_kv_ftp_run})
set_tests_properties(test_ftp_servers_tls12 PROPERTIES
  LABELS integration
  TIMEOUT 300
  WORKING_DIRECTORY ${_kv_ftp_run}
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${_kv_ftp_run};KELVARIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};OPENSSL_CONF=${CMAKE_CURRENT_LIST_DIR}/ftp_data/openssl_tls12.cnf;KELVARIN_FTP_EXPECT_TLS=TLSv1.2")
