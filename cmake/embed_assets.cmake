# Carries the page inside the program: at build time `npm run build` writes
# frontend/dist, and every file there becomes a C++ array behind shell::Assets()
# (src/shell/assets.h), so nothing of the source tree is read at run time.
#
# Included from a CMakeLists.txt it defines tulvar_embed_assets(target); run with
# `cmake -DFRONTEND=... -DOUTPUT=... -DNPM=... -P embed_assets.cmake` it builds the
# page and writes the source file.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT EXISTS "${FRONTEND}/node_modules")
    message(FATAL_ERROR "frontend/node_modules is missing: run scripts/install-deps (npm ci) first")
  endif()
  # Several build trees share frontend/dist; one build of it at a time, and each
  # build reads back the files it wrote itself.
  file(LOCK "${FRONTEND}/node_modules/.tulvar-dist.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
  if(NOT locked EQUAL 0)
    message(FATAL_ERROR "cannot lock frontend/dist: ${locked}")
  endif()
  execute_process(COMMAND "${NPM}" run build --silent WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${FRONTEND} (${built})")
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${FRONTEND}/dist" "${FRONTEND}/dist/*")
  list(SORT files)
  if(NOT "index.html" IN_LIST files)
    message(FATAL_ERROR "npm run build left no index.html in ${FRONTEND}/dist")
  endif()

  string(REPEAT "[0-9a-f]" 40 line)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(path IN LISTS files)
    file(READ "${FRONTEND}/dist/${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # One byte more than the file so that an empty file still makes a valid array.
    string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n")
    string(APPEND entries "    {\"${path}\", kFile${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(content "// Generated from frontend/dist at build time; do not edit.
#include \"shell/embedded_assets.h\"

namespace tulvar::shell::embedded {

namespace {
${arrays}}  // namespace

extern const File kFiles[] = {
${entries}};
extern const std::size_t kFileCount = ${index};

}  // namespace tulvar::shell::embedded
")
  # Left untouched when nothing changed, so the library is not compiled again.
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
  endif()
  return()
endif()

set(TULVAR_EMBED_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tulvar_embed_assets target)
  set(frontend "${CMAKE_SOURCE_DIR}/frontend")
  set(output "${CMAKE_BINARY_DIR}/generated/shell/embedded_assets.cpp")
  find_program(TULVAR_NPM npm)
  if(NOT TULVAR_NPM)
    message(FATAL_ERROR "npm not found: run scripts/install-deps")
  endif()
  # Everything the page's build reads; a change to any of them builds the page again.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${frontend}/src/*" "${frontend}/styles/*")
  list(APPEND inputs "${frontend}/index.html" "${frontend}/favicon.svg"
       "${frontend}/build.mjs" "${frontend}/package.json" "${frontend}/package-lock.json")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DFRONTEND=${frontend} -DOUTPUT=${output} -DNPM=${TULVAR_NPM}
            -P "${TULVAR_EMBED_ASSETS_SCRIPT}"
    DEPENDS ${inputs} "${TULVAR_EMBED_ASSETS_SCRIPT}"
    COMMENT "Building the page and embedding frontend/dist"
    VERBATIM)
  add_custom_target(tulvar_embedded_assets DEPENDS "${output}")
  add_dependencies(${target} tulvar_embedded_assets)
  target_sources(${target} PRIVATE "${output}")
endfunction()
