# Turns a PEM bundle of root certificates into a C++ source file, so that the
# launcher carries the list it trusts inside its own binary: what the client
# accepts must not change with whatever a distribution or a user put into the
# system certificate store after the build.
#
#   cmake -DINPUT=/etc/ssl/certs/ca-certificates.crt -DOUTPUT=ca_bundle.cpp -P embed_ca.cmake
#
# The build fails rather than embed a bundle that could not verify anything:
# an empty file, or one without a single certificate, would make every HTTPS
# request fail at run time with a message far from its cause.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "embed_ca: INPUT and OUTPUT are required")
endif()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embed_ca: ${INPUT} does not exist (Debian package ca-certificates)")
endif()

file(READ "${INPUT}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
string(REGEX MATCHALL "-----END CERTIFICATE-----" ends "${pem}")
list(LENGTH begins begin_count)
list(LENGTH ends end_count)
if(begin_count EQUAL 0 OR NOT begin_count EQUAL end_count)
  message(FATAL_ERROR
    "embed_ca: ${INPUT} holds no complete PEM certificates (${begin_count} begin, ${end_count} end lines)")
endif()

# Hex escapes rather than the text itself: the bundle then needs no quoting
# rules, and any byte (a stray UTF-8 comment) survives unchanged. 32 bytes per
# line keeps the generated file readable in a diff.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REPEAT "[0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
string(REGEX REPLACE "\n$" "" escaped "${escaped}")
string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")

set(content "// Generated from ${INPUT} by tools/embed_ca/embed_ca.cmake; do not edit.
// ${begin_count} certificates, ${byte_count} bytes.
#include <cstddef>
#include <string_view>

#include \"vestrilo/core/http.hpp\"

namespace vestrilo::core::http {
namespace {

constexpr char kBundle[] =
    \"${escaped}\";

}  // namespace

std::string_view embedded_ca_bundle() noexcept {
    return std::string_view(kBundle, sizeof kBundle - 1);
}

std::size_t embedded_ca_count() noexcept {
    return ${begin_count};
}

}  // namespace vestrilo::core::http
")

# Only rewrite when something changed, so that an unchanged bundle does not
# rebuild the core library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
