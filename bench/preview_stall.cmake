# The GUI thread while previews and editors take large files (run by preview_documents.sh
# and editor_text.sh).
add_executable(preview_stall_bench ${CMAKE_CURRENT_LIST_DIR}/preview_stall_bench.cpp)
target_link_libraries(preview_stall_bench PRIVATE kelvarin_app)
target_include_directories(preview_stall_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
