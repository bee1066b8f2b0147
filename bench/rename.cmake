# Multi-rename of a whole folder from the explorer window (run by rename.sh).
add_executable(rename_bench ${CMAKE_CURRENT_LIST_DIR}/rename_bench.cpp)
target_link_libraries(rename_bench PRIVATE kelvarin_explorer)
target_include_directories(rename_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
