# Everything the program carries: the library, the guide originals, the interface and the
# companion's instructions.
file(GLOB CORPUS_STATIC CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/corpus/*.json")
file(GLOB PROMPT_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/app/prompts/*")
# The guides are built from their source texts; the originals are typeset from the records.
file(GLOB GUIDE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/corpus/guides/src/*.md")
set(GEN_DOCS "${GEN_CORPUS}/documents.json.gz")
set(GEN_DOCS_PLAIN "${GEN_CORPUS}/documents.json")
add_custom_command(
  OUTPUT "${GEN_DOCS}" "${GEN_DOCS_PLAIN}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${GEN_CORPUS}"
  COMMAND dovaren-guide-builder "${CMAKE_SOURCE_DIR}/corpus/guides/src" "${GEN_DOCS_PLAIN}" "${GEN_DOCS}"
  DEPENDS dovaren-guide-builder ${GUIDE_SOURCES}
  COMMENT "Building the guides"
  VERBATIM)
set(GUIDE_FONTS "${CMAKE_BINARY_DIR}/guide-fonts")
set(GUIDE_FONTS_STAMP "${CMAKE_BINARY_DIR}/guide-fonts.stamp")
add_custom_command(
  OUTPUT "${GUIDE_FONTS_STAMP}"
  COMMAND ${CMAKE_COMMAND} "-DSRC=${FRONTEND_DIR}/node_modules" "-DOUT=${GUIDE_FONTS}"
          -P "${CMAKE_SOURCE_DIR}/cmake/guide_fonts.cmake"
  COMMAND ${CMAKE_COMMAND} -E touch "${GUIDE_FONTS_STAMP}"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/guide_fonts.cmake" "${FRONTEND_DIR}/package-lock.json"
  COMMENT "Unpacking the interface's fonts for the guides' originals"
  VERBATIM)
set(GEN_PDF "${GEN_CORPUS}/pdf")
set(PDF_STAMP "${GEN_CORPUS}/pdf.stamp")
add_custom_command(
  OUTPUT "${PDF_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${GEN_PDF}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${GEN_PDF}"
  COMMAND dovaren-guide-pdf "${GEN_DOCS_PLAIN}" "${GEN_PDF}" "${GUIDE_FONTS}"
  COMMAND ${CMAKE_COMMAND} -E touch "${PDF_STAMP}"
  DEPENDS dovaren-guide-pdf "${GEN_DOCS_PLAIN}" "${GUIDE_FONTS_STAMP}"
  COMMENT "Typesetting the guides' originals"
  VERBATIM)
# The speech worker's reference voice, read by espeak-ng from its transcript at build time.
set(VOICE_TXT "${CMAKE_SOURCE_DIR}/src/app/speech/dovaren-storyteller.txt")
set(GEN_VOICE "${CMAKE_BINARY_DIR}/voices/dovaren-storyteller.wav")
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_custom_command(
  OUTPUT "${GEN_VOICE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/voices"
  COMMAND ${PYTHON3} -W ignore "${CMAKE_SOURCE_DIR}/tools/voice/make_voice.py" "${VOICE_TXT}" "${GEN_VOICE}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/voice/make_voice.py" "${VOICE_TXT}"
  COMMENT "Reading the storyteller's reference voice"
  VERBATIM)
file(GLOB NARRATION_PROMPTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/app/narration/*.txt")

dovaren_embed(dovaren_embedded
  OUTPUT "${CMAKE_BINARY_DIR}/embedded.S"
  ENTRIES
    "corpus/suttas.json.gz=${GEN_CORPUS}/suttas.json.gz"
    "corpus/documents.json.gz=${GEN_DOCS}"
    "corpus/people.json=${CMAKE_SOURCE_DIR}/corpus/people.json"
    "corpus/lexicon.json=${CMAKE_SOURCE_DIR}/corpus/lexicon.json"
    "corpus/pdf/=${GEN_PDF}"
    "frontend/dist/=${FRONTEND_DIR}/dist"
    "prompts/=${CMAKE_SOURCE_DIR}/src/app/prompts"
    "narration/=${CMAKE_SOURCE_DIR}/src/app/narration"
    "speech/dovaren-worker.py=${CMAKE_SOURCE_DIR}/src/app/speech/dovaren-worker.py"
    "speech/voices/dovaren-storyteller.txt=${VOICE_TXT}"
    "speech/voices/dovaren-storyteller.wav=${GEN_VOICE}"
  DEPENDS "${GEN_CORPUS}/suttas.json.gz" "${GEN_DOCS}" ${CORPUS_STATIC} "${PDF_STAMP}" "${FRONTEND_STAMP}"
          ${PROMPT_FILES} ${NARRATION_PROMPTS} "${CMAKE_SOURCE_DIR}/src/app/speech/dovaren-worker.py" "${VOICE_TXT}" "${GEN_VOICE}")
