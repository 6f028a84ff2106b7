# Build-time constants: the signing public key, the built-in regions and the
# development address end up in generated/build_config.hpp.
#
# Without ORVALIS_INDEX_PUBLIC_KEY a development Ed25519 key pair is made once in
# the build tree (dev-keys/), so local runs and tests sign with a key that is
# never committed.
set(ORVALIS_DEV_KEY_DIR ${CMAKE_BINARY_DIR}/dev-keys)
set(ORVALIS_DEV_PRIVATE_KEY "")
if(ORVALIS_INDEX_PUBLIC_KEY STREQUAL "")
  find_program(OPENSSL_EXE openssl REQUIRED)
  file(MAKE_DIRECTORY ${ORVALIS_DEV_KEY_DIR})
  set(ORVALIS_DEV_PRIVATE_KEY ${ORVALIS_DEV_KEY_DIR}/index-signing.pem)
  if(NOT EXISTS ${ORVALIS_DEV_PRIVATE_KEY})
    execute_process(COMMAND ${OPENSSL_EXE} genpkey -algorithm ed25519 -out ${ORVALIS_DEV_PRIVATE_KEY}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not generate the development signing key")
    endif()
  endif()
  execute_process(COMMAND ${OPENSSL_EXE} pkey -in ${ORVALIS_DEV_PRIVATE_KEY} -pubout -outform DER
                  OUTPUT_FILE ${ORVALIS_DEV_KEY_DIR}/index-signing.pub.der RESULT_VARIABLE rc)
  file(READ ${ORVALIS_DEV_KEY_DIR}/index-signing.pub.der der HEX)
  # An Ed25519 SubjectPublicKeyInfo is a 12-byte prefix followed by the 32 key bytes.
  string(SUBSTRING "${der}" 24 64 key_hex)
  set(ORVALIS_EFFECTIVE_PUBLIC_KEY ${key_hex})
else()
  set(ORVALIS_EFFECTIVE_PUBLIC_KEY ${ORVALIS_INDEX_PUBLIC_KEY})
endif()

# C++ raw string literals carry the region JSON unchanged.
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in ${CMAKE_BINARY_DIR}/generated/build_config.hpp @ONLY)
