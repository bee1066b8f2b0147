# FTP client transfers and listing; bench/remote_ftp.sh runs it beside curl.
add_executable(bench_remote_ftp remote_ftp_bench.cpp)
target_link_libraries(bench_remote_ftp PRIVATE kelvarin_remote_access)
