# cmake -DARCHIVE=lib.a -DNM=nm -DPATTERN=regex -P undefined_symbols.cmake
# Fails when an object of ARCHIVE needs a symbol that matches PATTERN.
execute_process(COMMAND "${NM}" -u --format=just-symbols "${ARCHIVE}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" symbols "${out}")
set(bad)
foreach(symbol IN LISTS symbols)
  if(symbol MATCHES "${PATTERN}")
    list(APPEND bad "${symbol}")
  endif()
endforeach()
if(bad)
  list(REMOVE_DUPLICATES bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "${ARCHIVE} needs:\n  ${bad}")
endif()
