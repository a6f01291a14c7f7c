# The development studio key: an Ed25519 key pair made once per build tree, at configure time,
# so that its public half can be a build setting of the launcher's development configuration
# (the launcher's trusted keys are compiled in) and its private half signs the development
# store's demo builds (tools/devstore/publish.cpp). The private half lives only in this build
# folder, readable by its owner alone; deleting the build folder retires the key.
#
# Sets VESTRILO_DEVSTORE_KEY (the PEM file) and VESTRILO_DEVSTORE_STUDIO_KEY (its public half
# as a trusted-key text, "vlpk1:{Base64}").
find_program(VESTRILO_OPENSSL openssl REQUIRED)
set(VESTRILO_DEVSTORE_KEY ${CMAKE_BINARY_DIR}/devstore/studio-key.pem)
if(NOT EXISTS ${VESTRILO_DEVSTORE_KEY})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/devstore)
  # umask first: the file must never exist readable by others, not even for a moment.
  execute_process(
    COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm ed25519 -out \"$1\""
            ${VESTRILO_OPENSSL} ${VESTRILO_DEVSTORE_KEY}
    RESULT_VARIABLE _vl_result)
  if(NOT _vl_result EQUAL 0)
    message(FATAL_ERROR "openssl could not make the development studio key")
  endif()
endif()
# The last 32 bytes of the DER public key are the raw Ed25519 key.
execute_process(
  COMMAND sh -c "\"$0\" pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64 -w0"
          ${VESTRILO_OPENSSL} ${VESTRILO_DEVSTORE_KEY}
  OUTPUT_VARIABLE _vl_public RESULT_VARIABLE _vl_result)
if(NOT _vl_result EQUAL 0 OR NOT _vl_public MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "the development studio key ${VESTRILO_DEVSTORE_KEY} cannot be read")
endif()
set(VESTRILO_DEVSTORE_STUDIO_KEY "vlpk1:${_vl_public}")
