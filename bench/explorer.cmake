# Listing and sorting a big folder in the explorer window (run by explorer_listing.sh).
add_executable(explorer_bench ${CMAKE_CURRENT_LIST_DIR}/explorer_bench.cpp)
target_link_libraries(explorer_bench PRIVATE kelvarin_explorer)
target_include_directories(explorer_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
