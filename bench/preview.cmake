# Preview panel benchmarks: picture fitting, PDF page rendering, spreadsheet preview.
add_executable(preview_bench ${PROJECT_SOURCE_DIR}/tests/file_preview/bench/preview_bench.cpp)
target_link_libraries(preview_bench PRIVATE kelvarin_preview)
target_include_directories(preview_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
