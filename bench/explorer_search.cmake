# A search through the explorer window (run by explorer_search.sh).
add_executable(explorer_search_bench ${CMAKE_CURRENT_LIST_DIR}/explorer_search_bench.cpp)
target_link_libraries(explorer_search_bench PRIVATE kelvarin_explorer)
target_include_directories(explorer_search_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
