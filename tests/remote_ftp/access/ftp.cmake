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

# A second run of a test binary: only the tests of filter, with extra environment.
function(kelvarin_ftp_test_run name binary filter label env)
  add_test(NAME ${name} COMMAND ${binary} --gtest_filter=${filter})
  set(run_dir ${CMAKE_BINARY_DIR}/test-runtime/${name})
  file(MAKE_DIRECTORY ${run_dir})
  set_tests_properties(${name} PROPERTIES
    LABELS ${label}
    TIMEOUT 300
    WORKING_DIRECTORY ${run_dir}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${run_dir};KELVARIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};${env}")
endfunction()

# An allocation failure midway through a transfer: the sanitizer fails every allocation
# above a few MiB, as a machine out of memory would.
kelvarin_ftp_test_run(test_ftp_faults_oom test_ftp_faults FtpOutOfMemory.* unit
  "ASAN_OPTIONS=max_allocation_size_mb=4:allocator_may_return_null=1")

# Real servers of tools/services/ftp (vsftpd plain and FTPS, pyftpdlib with MLSD).
kelvarin_add_test(test_ftp_servers GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ftp_servers.cpp
  LIBS kelvarin_remote_access
  LABELS integration
  TIMEOUT 300)

# The TLS cases once more with the client capped at TLS 1.2: data connections must
# resume the control session in both protocol versions.
kelvarin_ftp_test_run(test_ftp_servers_tls12 test_ftp_servers Real/FtpServers.*Tls:FtpsTrust.* integration
  "OPENSSL_CONF=${CMAKE_CURRENT_LIST_DIR}/ftp_data/openssl_tls12.cnf;KELVARIN_FTP_EXPECT_TLS=TLSv1.2")
