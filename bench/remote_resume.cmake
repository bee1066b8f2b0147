# A cut SFTP download continued against a fresh one, through the remote window (run by
# remote_resume.sh).
add_executable(bench_remote_resume ${CMAKE_CURRENT_LIST_DIR}/remote_resume_bench.cpp)
target_link_libraries(bench_remote_resume PRIVATE kelvarin_app)
target_include_directories(bench_remote_resume PRIVATE ${CMAKE_CURRENT_LIST_DIR})
