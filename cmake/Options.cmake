# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
# Executables load only the libraries they call into, whichever compiler links
# them (Debian's gcc does so by default, its clang does not): a second start
# that hands its file over must not load the toolkit the host library can use.
add_link_options(-Wl,--as-needed)

if(MOVRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(MOVRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MOVRA_FUZZ needs clang")
  endif()
  # Coverage for the code under test; only the fuzz executables link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
