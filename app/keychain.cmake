# The credential store keeps the refresh token in the desktop's Secret Service through
# libsecret (app/include/vestrilo/app/keychain.hpp); the encrypted access file beside it wipes
# its key material with libsodium. Debian: libsecret-1-dev.
# GLOBAL: the keychain test, made in tests/, links the same imported target.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
target_link_libraries(vestrilo_app PRIVATE PkgConfig::LIBSECRET PkgConfig::SODIUM)

# The keychain's integration test runs a private session bus and keyring daemon of its own
# (Debian: dbus-daemon, gnome-keyring) and talks GIO to it, to watch the Secret Service's name
# and to keep the bus's end from ending the test. Its target exists only once tests/ has been
# read, so the link is added when the top directory is done.
function(_vestrilo_keychain_test_links)
  if(TARGET app_keychain_itest)
    target_link_libraries(app_keychain_itest PRIVATE PkgConfig::LIBSECRET)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vestrilo_keychain_test_links)
