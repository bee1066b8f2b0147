# The remote window opening while the keyring never answers (run by remote_keyring.sh).
add_executable(bench_remote_keyring ${CMAKE_CURRENT_LIST_DIR}/remote_keyring_bench.cpp)
target_link_libraries(bench_remote_keyring PRIVATE kelvarin_remote_window Qt6::DBus)
target_include_directories(bench_remote_keyring PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
