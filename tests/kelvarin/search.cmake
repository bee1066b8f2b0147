# The search engine builds from its own sources so its tests do not wait on the window.
kelvarin_add_test(test_search GTEST
  SOURCES test_search.cpp
    ${PROJECT_SOURCE_DIR}/src/kelvarin/search.cpp ${PROJECT_SOURCE_DIR}/src/kelvarin/search.h
  LIBS kelvarin_files kelvarin_common
  LABELS unit)
