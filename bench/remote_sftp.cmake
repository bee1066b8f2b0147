# SFTP client transfers and listing; bench/remote_sftp.sh runs it beside OpenSSH sftp.
add_executable(bench_remote_sftp remote_sftp_bench.cpp)
target_link_libraries(bench_remote_sftp PRIVATE kelvarin_remote_access)
