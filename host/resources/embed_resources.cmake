# Writes OUT: a C++ table of the resources listed in ENTRIES ("type|name|file;...")
# that registers itself with the resource lookup during static initialisation.
set(body "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  if(entry STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char r${index}[] = {${bytes}0};\n")
  foreach(field type name)
    if(${field} MATCHES "^[0-9]+$")
      set(${field}_text "nullptr")
      set(${field}_id "${${field}}")
    else()
      set(${field}_text "u\"${${field}}\"")
      set(${field}_id "0")
    endif()
  endforeach()
  string(APPEND table "    {${type_text}, ${type_id}, ${name_text}, ${name_id}, r${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the build's resource list; do not edit.
#include \"platform/win/resources.h\"

namespace {
${body}
const movra::win::EmbeddedResource kTable[] = {
${table}};
struct Registrar {
  Registrar() { movra::win::RegisterResources(kTable, sizeof kTable / sizeof kTable[0]); }
} registrar;
}  // namespace
")
file(RENAME "${OUT}.tmp" "${OUT}")
