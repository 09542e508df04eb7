# Turns the Public Suffix List (one rule per line, "//" comments) into a C++ source holding
# the rules as a table, so every build of the library, native or cross, carries the same list.
#   cmake -DPSL_INPUT=public_suffix_list.dat -DPSL_OUTPUT=IdPublicSuffixList.cpp -P <this file>
if(NOT PSL_INPUT OR NOT PSL_OUTPUT)
  message(FATAL_ERROR "PSL_INPUT and PSL_OUTPUT are required")
endif()
file(STRINGS "${PSL_INPUT}" lines ENCODING UTF-8)
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  # A rule is the first word of a line that is neither empty nor a comment.
  string(REGEX MATCH "^[^ \t/]+" rule "${line}")
  if(rule STREQUAL "" OR line MATCHES "^//")
    continue()
  endif()
  string(TOLOWER "${rule}" rule)
  if(rule MATCHES "[\"\\\\]")
    message(FATAL_ERROR "unexpected character in public suffix rule: ${rule}")
  endif()
  string(APPEND body "    \"${rule}\",\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${PSL_INPUT} holds only ${count} rules; is it the Public Suffix List?")
endif()
set(text "// Generated at build time from ${PSL_INPUT}; do not edit.
#include <cstddef>

namespace brondle {

extern const char* const IdPublicSuffixRules[];
extern const std::size_t IdPublicSuffixRuleCount;

const char* const IdPublicSuffixRules[] = {
${body}};
const std::size_t IdPublicSuffixRuleCount = ${count};

}  // namespace brondle
")
file(WRITE "${PSL_OUTPUT}" "${text}")
