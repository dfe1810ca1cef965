# Floors: each folder is a library, and a library sees only the folders it is built on.
#
# A library's include path holds one folder of its own, in which a link stands for its source
# folder; a library that links another sees that one's folder too, and no other.  So an include
# of a folder the library does not link (one that climbs, or one beside it) does not compile.
# Nothing adds the project's top folder to an include path.

# qwkdoor_library(NAME FOLDER path [SOURCES file...]): the library NAME of the sources in the
# folder `path` (below the project's top, such as "qwk" or "board/net"); without sources, a
# library of headers.
function(qwkdoor_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES")
  set(root ${PROJECT_BINARY_DIR}/floors/${name})
  set(link ${root}/${arg_FOLDER})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${arg_FOLDER} ${link} SYMBOLIC)
  endif()
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
  endif()
endfunction()

# qwkdoor_sees(NAME FOLDER path): the library NAME's sources are in one more folder (used while a
# library still spans folders).
function(qwkdoor_sees name folder)
  set(link ${PROJECT_BINARY_DIR}/floors/${name}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
endfunction()
