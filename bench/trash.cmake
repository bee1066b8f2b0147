# Deleting to the Recycle Bin from the explorer window (run by trash.sh).
add_executable(trash_bench ${CMAKE_CURRENT_LIST_DIR}/trash_bench.cpp)
target_link_libraries(trash_bench PRIVATE kelvarin_explorer)
target_include_directories(trash_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
