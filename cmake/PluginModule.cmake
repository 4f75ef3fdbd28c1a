# Plug-in modules as a host loads them, the same way for both flavours.

# velmora_add_plugin_module(<target> ENGINE <engine library> SOURCES <sources>...
#                           [OUTPUT_DIRECTORY <folder>] [OUTPUT_NAME <name>] [SUFFIX <suffix>]
#                           [LIBRARIES <libraries>...])
# A module that exports EntryPointFunc alone and binds its own symbols internally, so that a host
# that links engine code of its own (the velmora tool, the tests) never mixes the two.
function(velmora_add_plugin_module target)
  cmake_parse_arguments(PARSE_ARGV 1 _module "" "ENGINE;OUTPUT_DIRECTORY;OUTPUT_NAME;SUFFIX" "SOURCES;LIBRARIES")
  if(NOT _module_ENGINE OR NOT _module_SOURCES)
    message(FATAL_ERROR "velmora_add_plugin_module(${target}): a module needs an ENGINE and SOURCES")
  endif()
  set(_exports ${PROJECT_SOURCE_DIR}/cmake/EntryPointFunc.map)
  add_library(${target} MODULE ${_module_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${_module_SUFFIX}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${_exports})
  if(_module_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${_module_OUTPUT_NAME})
  endif()
  if(_module_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_module_OUTPUT_DIRECTORY})
  endif()
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${_module_ENGINE} ${_module_LIBRARIES})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${_exports} -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  if(NOT VELMORA_SANITIZE)
    # The sanitizer runtime comes from the loading program, so only a plain module can insist.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
