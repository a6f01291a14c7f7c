# The development studio key: an Ed25519 key pair made once per build tree, at configure time,
# so that its public half can be a build setting of the launcher's development configuration
# (the launcher's trusted keys are compiled in) and its private half signs the development
# store's demo builds (tools/devstore/publish.cpp). The private half lives only in this build
# folder, readable by its owner alone; deleting the build folder retires the key.
#
# Sets VESTRILO_DEVSTORE_KEY (the PEM file) and VESTRILO_DEVSTORE_STUDIO_KEY (its public half
# as a trusted-key text, "vlpk1:{Base64}").
find_program(VESTRILO_OPENSSL openssl REQUIRED)

# Makes the Ed25519 private key `pem` once, unless the build tree has it already.
function(_vestrilo_devstore_key pem what)
  if(EXISTS ${pem})
    return()
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/devstore)
  # umask first: the file must never exist readable by others, not even for a moment.
  execute_process(
    COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm ed25519 -out \"$1\""
            ${VESTRILO_OPENSSL} ${pem}
    RESULT_VARIABLE _vl_result)
  if(NOT _vl_result EQUAL 0)
    message(FATAL_ERROR "openssl could not make the ${what}")
  endif()
endfunction()

set(VESTRILO_DEVSTORE_KEY ${CMAKE_BINARY_DIR}/devstore/studio-key.pem)
_vestrilo_devstore_key(${VESTRILO_DEVSTORE_KEY} "development studio key")
# The last 32 bytes of the DER public key are the raw Ed25519 key.
execute_process(
  COMMAND sh -c "\"$0\" pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64 -w0"
          ${VESTRILO_OPENSSL} ${VESTRILO_DEVSTORE_KEY}
  OUTPUT_VARIABLE _vl_public RESULT_VARIABLE _vl_result)
if(NOT _vl_result EQUAL 0 OR NOT _vl_public MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "the development studio key ${VESTRILO_DEVSTORE_KEY} cannot be read")
endif()
set(VESTRILO_DEVSTORE_STUDIO_KEY "vlpk1:${_vl_public}")

# The development update key: the same kind of key pair, made the same way, for the launcher
# update feed of the development store. Its private half signs the feed's packages in minisign
# form (tools/devstore/publish.cpp, --launcher); its public half, as a minisign public key, is
# what the development configuration's launcher trusts for its own updates.
#
# A minisign public key is "Ed", an 8-byte key id and the 32-byte Ed25519 key, in Base64; the
# key id here is the first 8 bytes of the key's SHA-256, which names the key as well as a random
# id would. Sets VESTRILO_DEVSTORE_UPDATE_KEY (the PEM file), VESTRILO_DEVSTORE_UPDATE_KEY_LINE
# (the 56-character key line) and VESTRILO_DEVSTORE_UPDATE_PUBKEY (the Base64 of the two-line
# public-key file, "untrusted comment: minisign public key {ID}" and the key line, where {ID}
# is the key id as minisign prints it: a little-endian number in 16 upper-case hex digits).
set(VESTRILO_DEVSTORE_UPDATE_KEY ${CMAKE_BINARY_DIR}/devstore/update-key.pem)
_vestrilo_devstore_key(${VESTRILO_DEVSTORE_UPDATE_KEY} "development update key")
execute_process(
  COMMAND sh -c "pub=$(\"$0\" pkey -in \"$1\" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \\n') && id=$(printf '%s' \"$pub\" | xxd -r -p | \"$0\" dgst -sha256 -binary | head -c 8 | od -An -v -tx1 | tr -d ' \\n') && printf '4564%s%s' \"$id\" \"$pub\" | xxd -r -p | base64 -w0 && printf ' ' && printf '%s' \"$id\" | fold -w2 | tac | tr -d '\\n' | tr a-f A-F"
          ${VESTRILO_OPENSSL} ${VESTRILO_DEVSTORE_UPDATE_KEY}
  OUTPUT_VARIABLE _vl_update RESULT_VARIABLE _vl_result)
if(NOT _vl_result EQUAL 0 OR NOT _vl_update MATCHES "^(RW[A-Za-z0-9+/]+) ([0-9A-F]+)$")
  message(FATAL_ERROR "the development update key ${VESTRILO_DEVSTORE_UPDATE_KEY} cannot be read")
endif()
set(VESTRILO_DEVSTORE_UPDATE_KEY_LINE "${CMAKE_MATCH_1}")
set(_vl_update_file "untrusted comment: minisign public key ${CMAKE_MATCH_2}\n${CMAKE_MATCH_1}\n")
execute_process(
  COMMAND sh -c "printf '%s' \"$0\" | base64 -w0" "${_vl_update_file}"
  OUTPUT_VARIABLE VESTRILO_DEVSTORE_UPDATE_PUBKEY RESULT_VARIABLE _vl_result)
if(NOT _vl_result EQUAL 0)
  message(FATAL_ERROR "the development update key's public file cannot be encoded")
endif()
