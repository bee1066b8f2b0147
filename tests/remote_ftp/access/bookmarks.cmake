# Bookmark and credential store: Fernet, the bookmarks document with the fallback password
# file (no Secret Service reachable), the real Secret Service, and a store that never answers.
kelvarin_add_test(test_fernet
  SOURCES test_fernet.cpp
  LIBS kelvarin_remote_access GTest::gtest
  LABELS unit)

kelvarin_add_test(test_bookmarks
  SOURCES test_bookmarks.cpp test_credentials_main.cpp
  LIBS kelvarin_remote_access GTest::gtest
  LABELS unit
  ENV DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)


kelvarin_add_test(test_credentials_keyring
  SOURCES test_credentials_keyring.cpp test_credentials_main.cpp
  LIBS kelvarin_remote_access GTest::gtest
  LABELS integration)

# Runs itself again under dbus-run-session, on a private bus where it plays a Secret
# Service that never answers.
kelvarin_add_test(test_credentials_timeout
  SOURCES test_credentials_timeout.cpp
  LIBS kelvarin_remote_access GTest::gtest Qt6::DBus
  LABELS integration
  TIMEOUT 240)
