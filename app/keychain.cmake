# The credential store keeps the refresh token in the desktop's Secret Service through
# libsecret (app/include/vestrilo/app/keychain.hpp); the encrypted access file beside it wipes
# its key material with libsodium. Debian: libsecret-1-dev.
# GLOBAL: the keychain test, made in tests/, links the same imported target.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
target_link_libraries(vestrilo_app PRIVATE PkgConfig::LIBSECRET PkgConfig::SODIUM)

# The integration tests of the keychain, of sign-in and of sign-out run a private session bus
# and keyring daemon of their own (tests/support/desktop_session.hpp; Debian: dbus-daemon,
# gnome-keyring), and the end-to-end tests of sign-in and of the development store a keyring
# daemon on their desktop's bus; they talk GIO to it, to watch the Secret Service's name and to
# keep the bus's end from ending the test. Their targets exist only once tests/ has been read, so the link is added when the
# top directory is done.
function(_vestrilo_keychain_test_links)
  foreach(_test app_keychain_itest app_sign_in_itest app_sign_out_itest app_sign_in_etest
                app_devstore_etest app_devstore_saves_etest)
    if(TARGET ${_test})
      target_link_libraries(${_test} PRIVATE PkgConfig::LIBSECRET)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vestrilo_keychain_test_links)
