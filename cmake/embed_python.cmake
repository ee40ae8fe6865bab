# Carries python/py_running.py inside the program: at build time the script's bytes
# become a C++ array behind EmbeddedRunnerScript() (src/app/embedded_python.h).
#
# Included from a CMakeLists.txt it defines tulvar_embed_python(target); run with
# `cmake -DINPUT=... -DOUTPUT=... -P embed_python.cmake` it writes the source file.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}"
"// Generated from python/py_running.py at build time; do not edit.
#include \"app/embedded_python.h\"

namespace tulvar::app {

namespace {
// One byte more than the script so that an empty script still makes a valid array.
const unsigned char kRunnerScript[] = {
    ${bytes}0x00};
}  // namespace

std::string_view EmbeddedRunnerScript() {
  return std::string_view(reinterpret_cast<const char*>(kRunnerScript), ${size});
}

}  // namespace tulvar::app
")
  return()
endif()

set(TULVAR_EMBED_PYTHON_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tulvar_embed_python target)
  set(input "${CMAKE_SOURCE_DIR}/python/py_running.py")
  set(output "${CMAKE_BINARY_DIR}/generated/app/embedded_python.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -P "${TULVAR_EMBED_PYTHON_SCRIPT}"
    DEPENDS "${input}" "${TULVAR_EMBED_PYTHON_SCRIPT}"
    COMMENT "Embedding python/py_running.py"
    VERBATIM)
  # The custom target lets the library depend on the generated file even when this
  # function is called from another directory than the one defining the library.
  add_custom_target(tulvar_embedded_python DEPENDS "${output}")
  add_dependencies(${target} tulvar_embedded_python)
  target_sources(${target} PRIVATE "${output}")
endfunction()
