# Text files built into a program: lh_embed_text(<target> <file> <header> <name>) makes the
# header <header> (a path under the target's generated include folder) that defines
#   inline constexpr char <name>[]
# holding every byte of <file> (relative to the calling CMakeLists) as it stands, followed by
# a NUL: sizeof(<name>) - 1 is the file's length. The header is remade at build time whenever
# the file changes. Every byte is written as a hexadecimal escape, so no text in the file can
# end or bend the literal.
#
# Run as a script (cmake -DLH_EMBED_INPUT=... -DLH_EMBED_OUTPUT=... -DLH_EMBED_NAME=... -P
# EmbedText.cmake) it writes one such header.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${LH_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" length)
  # 32 bytes a line, each byte as \xNN; adjacent literals join.
  set(literal "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND literal "\n    \"${chunk}\"")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(literal STREQUAL "")
    set(literal " \"\"")
  endif()
  get_filename_component(source "${LH_EMBED_INPUT}" NAME)
  file(WRITE "${LH_EMBED_OUTPUT}.tmp"
       "// Made by the build from ${source}: edit that file, not this one.\n"
       "#pragma once\n\n"
       "inline constexpr char ${LH_EMBED_NAME}[] =${literal};\n")
  file(COPY_FILE "${LH_EMBED_OUTPUT}.tmp" "${LH_EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${LH_EMBED_OUTPUT}.tmp")
  return()
endif()

set(LH_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(lh_embed_text target file header name)
  set(input "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(output "${folder}/${header}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DLH_EMBED_INPUT=${input} -DLH_EMBED_OUTPUT=${output} -DLH_EMBED_NAME=${name}
            -P "${LH_EMBED_TEXT_SCRIPT}"
    DEPENDS "${input}" "${LH_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_include_directories(${target} PRIVATE "${folder}")
endfunction()
