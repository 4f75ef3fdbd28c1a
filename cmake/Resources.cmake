# Module resources of the Windows flavour, linked in by the resource compiler (velmora-rc), and the
# packed effect archive that the modules carry.

# velmora_add_resources(<target> <type> <name> <language> <file> [<type> <name> <language> <file>]...)
# Types and names are numbers or texts (RCDATA and MANIFEST name the numbered types); files may be
# outputs of custom commands of the same folder.
function(velmora_add_resources target)
  list(LENGTH ARGN _count)
  math(EXPR _odd "${_count} % 4")
  if(_count EQUAL 0 OR NOT _odd EQUAL 0)
    message(FATAL_ERROR "velmora_add_resources(${target}): resources come as TYPE NAME LANGUAGE FILE")
  endif()
  set(_lines "")
  set(_files "")
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _type _name _language _file)
    string(APPEND _lines "${_type} ${_name} ${_language} ${_file}\n")
    list(APPEND _files ${_file})
  endwhile()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  file(GENERATE OUTPUT ${_dir}/resources.list CONTENT "${_lines}")
  add_custom_command(OUTPUT ${_dir}/resources.S ${_dir}/resources.S.note
    COMMAND velmora-rc ${_dir}/resources.list -o ${_dir}/resources.S
    DEPENDS velmora-rc ${_dir}/resources.list ${_files}
    COMMENT "Compiling the resources of ${target}" VERBATIM)
  # The assembly only includes the note file, which the assembler's dependency list does not name.
  set_source_files_properties(${_dir}/resources.S PROPERTIES OBJECT_DEPENDS ${_dir}/resources.S.note)
  target_sources(${target} PRIVATE ${_dir}/resources.S)
endfunction()

# velmora_pack_effect(<output> <effect folder>): packs the folder into a scrambled archive at
# <output> with `velmora pack` whenever one of its files changes. The packer is a build step here,
# never failed by a leak report of a sanitizer build: its tests look after that.
function(velmora_pack_effect output folder)
  file(GLOB_RECURSE _members CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:velmora> pack ${folder} -o ${output}
    DEPENDS velmora ${_members}
    COMMENT "Packing ${folder}" VERBATIM)
endfunction()

# velmora_add_blob_resource(<target> <effect folder>): the packed effect as the module's RCDATA
# resource "BLOB", where the Windows flavour looks for its archive.
function(velmora_add_blob_resource target folder)
  set(_blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.blob/blob.dat)
  velmora_pack_effect(${_blob} ${folder})
  velmora_add_resources(${target} RCDATA BLOB 1033 ${_blob})
endfunction()

# velmora_add_windows_module(<target> EFFECT <folder> | ARCHIVE <file> [PIPL <file>] [MANIFEST <file>]
#                            SOURCES <sources>... [LIBRARIES <libraries>...] [OUTPUT_DIRECTORY <folder>])
# A module as the Windows host loads it: <target>.aex on the Windows flavour of the engine (see
# velmora_add_plugin_module), with the effect's archive as its RCDATA resource "BLOB" (the folder
# packed, or an archive packed already, an output of the same folder) and, when given, the
# property list as "PIPL" 16000 and the manifest as resource 24 id 2, US English.
function(velmora_add_windows_module target)
  cmake_parse_arguments(PARSE_ARGV 1 _module "" "EFFECT;ARCHIVE;PIPL;MANIFEST;OUTPUT_DIRECTORY" "SOURCES;LIBRARIES")
  velmora_add_plugin_module(${target} ENGINE velmora_engine_windows SUFFIX .aex SOURCES ${_module_SOURCES}
    LIBRARIES ${_module_LIBRARIES} OUTPUT_DIRECTORY ${_module_OUTPUT_DIRECTORY})

  if(_module_ARCHIVE)
    set(_blob ${_module_ARCHIVE})
  else()
    set(_blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.blob/blob.dat)
    velmora_pack_effect(${_blob} ${_module_EFFECT})
  endif()
  set(_resources RCDATA BLOB 1033 ${_blob})
  if(_module_PIPL)
    list(APPEND _resources PIPL 16000 1033 ${_module_PIPL})
  endif()
  if(_module_MANIFEST)
    list(APPEND _resources MANIFEST 2 1033 ${_module_MANIFEST})
  endif()
  velmora_add_resources(${target} ${_resources})
endfunction()
