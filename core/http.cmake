# The launcher's HTTP client: libcurl, and the root certificates it trusts, embedded at build
# time so that the operating system's certificate store never decides whom the launcher
# trusts (see core/include/vestrilo/core/http.hpp).

set(VESTRILO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM bundle of public root certificates compiled into the launcher (Debian: ca-certificates)")
if(NOT EXISTS "${VESTRILO_CA_BUNDLE}")
  message(FATAL_ERROR
    "VESTRILO_CA_BUNDLE: ${VESTRILO_CA_BUNDLE} does not exist; install the package ca-certificates")
endif()

set(_vl_ca_source ${CMAKE_CURRENT_BINARY_DIR}/generated/http_ca_bundle.cpp)
add_custom_command(
  OUTPUT ${_vl_ca_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VESTRILO_CA_BUNDLE} -DOUTPUT=${_vl_ca_source}
          -P ${PROJECT_SOURCE_DIR}/tools/embed_ca/embed_ca.cmake
  DEPENDS ${VESTRILO_CA_BUNDLE} ${PROJECT_SOURCE_DIR}/tools/embed_ca/embed_ca.cmake
  COMMENT "Embedding the root certificates of ${VESTRILO_CA_BUNDLE}"
  VERBATIM)
target_sources(vestrilo_core PRIVATE ${_vl_ca_source})
target_link_libraries(vestrilo_core PRIVATE CURL::libcurl)

# The TLS test runs a loopback TLS server of its own, which needs libssl; its target exists
# only once tests/ has been read, so the link is added when the top directory is done.
# Its certificates are made afresh in the build tree, so no private key, not even a
# test's, is kept in the repository.
set(_vl_test_ca_dir ${PROJECT_BINARY_DIR}/test-ca)
add_custom_command(
  OUTPUT ${_vl_test_ca_dir}/test-ca.pem ${_vl_test_ca_dir}/server.pem ${_vl_test_ca_dir}/server-key.pem
  COMMAND ${PROJECT_SOURCE_DIR}/tools/test_ca/make_test_ca.sh ${_vl_test_ca_dir}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/test_ca/make_test_ca.sh
  COMMENT "Making the loopback TLS test certificates"
  VERBATIM)
add_custom_target(vestrilo_test_ca DEPENDS ${_vl_test_ca_dir}/server.pem)
function(_vestrilo_http_test_links)
  if(TARGET core_http_tls_itest)
    target_link_libraries(core_http_tls_itest PRIVATE OpenSSL::SSL CURL::libcurl)
    add_dependencies(core_http_tls_itest vestrilo_test_ca)
    target_compile_definitions(core_http_tls_itest PRIVATE
      VESTRILO_TEST_CA_DIR="${PROJECT_BINARY_DIR}/test-ca/")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vestrilo_http_test_links)
