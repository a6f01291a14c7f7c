# The development configuration: a launcher whose build settings point at the development store
# (tools/devstore) on this machine, on a port fixed when the build is configured.
#
# The launcher's addresses and trusted keys are compiled in, and the store's port is its own
# choice at run time; the two meet on a fixed port, VESTRILO_DEVSTORE_PORT, that scripts/run
# starts the store on. A store that finds the port taken says so and stops, so the launcher
# never talks to whatever else listens there. The launcher gains no way to take its addresses
# from the environment: a build for users must not be one variable away from another store.
#
# The settings are plain variables that shadow the cache entries of core/CMakeLists.txt (policy
# CMP0126), so switching the option off gives back exactly what the cache holds, and nothing of
# the development configuration lingers in a build tree used for something else.
option(VESTRILO_DEVELOPMENT_STORE "point the launcher at the development store on loopback" OFF)
set(VESTRILO_DEVSTORE_PORT 48100 CACHE STRING "Port of the development store on 127.0.0.1")

if(VESTRILO_DEVELOPMENT_STORE)
  if(NOT VESTRILO_DEVSTORE_PORT MATCHES "^[1-9][0-9]*$" OR VESTRILO_DEVSTORE_PORT GREATER 65535)
    message(FATAL_ERROR "VESTRILO_DEVSTORE_PORT must be a port number, not \"${VESTRILO_DEVSTORE_PORT}\"")
  endif()
  set(_vl_origin "http://127.0.0.1:${VESTRILO_DEVSTORE_PORT}")
  set(VESTRILO_API_BASE "${_vl_origin}/")
  set(VESTRILO_CDN_BASE "${_vl_origin}/cdn/")
  set(VESTRILO_ISSUER "${_vl_origin}")
  set(VESTRILO_CLIENT_ID "100000000000000001")
  # The public half of this build tree's studio key (DevStoreKey.cmake), for every product.
  set(VESTRILO_TRUSTED_KEYS
    "# Chiave di sviluppo di questa cartella di build: firma i giochi dello store di sviluppo.\\n${VESTRILO_DEVSTORE_STUDIO_KEY} *\\n")
  # The public half of this build tree's update key, for the launcher's own updates.
  set(VESTRILO_LAUNCHER_UPDATE_KEY "${VESTRILO_DEVSTORE_UPDATE_KEY_LINE}")
  set(VESTRILO_UPDATE_PUBKEY "${VESTRILO_DEVSTORE_UPDATE_PUBKEY}")
  message(STATUS "Development store configuration: ${_vl_origin}")
endif()
