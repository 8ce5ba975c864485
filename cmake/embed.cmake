# Embedding files in the program image.
#
# Every embedded file is linked in through one generated assembler file (.incbin) and found
# at run time by its path through embed::file(). The generator runs at build time, so folders
# whose file names are only known after another build step (the interface's hashed assets)
# are listed then. The generated file carries each file's digest, so a changed input changes
# the assembler source and the object is rebuilt.

set(DOVAREN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gen_embed.cmake")

# dovaren_embed(<target> OUTPUT <file.S> ENTRIES <prefix=dir-or-file>... DEPENDS <deps>...)
function(dovaren_embed target)
  cmake_parse_arguments(E "" "OUTPUT" "ENTRIES;DEPENDS" ${ARGN})
  string(REPLACE ";" "|" entries "${E_ENTRIES}")
  add_custom_command(
    OUTPUT "${E_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${E_OUTPUT}" "-DENTRIES=${entries}" -P "${DOVAREN_EMBED_SCRIPT}"
    DEPENDS ${E_DEPENDS} "${DOVAREN_EMBED_SCRIPT}"
    COMMENT "Embedding files (${target})"
    VERBATIM)
  add_library(${target} OBJECT "${E_OUTPUT}")
  set_source_files_properties("${E_OUTPUT}" PROPERTIES LANGUAGE ASM)
endfunction()
