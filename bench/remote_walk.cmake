# Folder transfers through the remote window's walks; bench/remote_walk.sh runs it beside
# lftp mirror and OpenSSH sftp -r.
add_executable(bench_remote_walk ${CMAKE_CURRENT_LIST_DIR}/remote_walk_bench.cpp)
target_link_libraries(bench_remote_walk PRIVATE kelvarin_remote_session)
target_include_directories(bench_remote_walk PRIVATE ${CMAKE_CURRENT_LIST_DIR})
