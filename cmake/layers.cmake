# One library per folder, and each library sees only the headers of its own
# folder and of the libraries it links. Nothing puts src/ itself on the
# include path: every library gets an include root of its own in the build
# tree (build/layers/<target>) holding links to the folders or headers it
# offers, and a library's users get that root through target_link_libraries.
# An include that runs against the arrows of docs/architecture.md therefore
# names a file the compiler cannot find.
#
#   gazetron_layer(<target> FOLDER <folder under src/> [INTERFACE] [RECURSE]
#                  [EXPOSE <paths under src/>...] [APART <files of FOLDER>...]
#                  [DEPENDS <targets>...] [PRIVATE_DEPENDS <targets>...])
#
# The library is built from the .cpp files of FOLDER (and of its sub-folders
# with RECURSE: the door's modules) but those named APART, which other
# targets build (one the program links, another the tests); it offers
# FOLDER, or the EXPOSE paths in its place. DEPENDS are seen by the library's users too (its headers include
# theirs); PRIVATE_DEPENDS only by the library itself, and only linked for
# its users.
function(gazetron_layer target)
  cmake_parse_arguments(L "INTERFACE;RECURSE" "FOLDER" "EXPOSE;APART;DEPENDS;PRIVATE_DEPENDS"
                        ${ARGN})
  gazetron_folder(${target} ${L_FOLDER})
  if(NOT L_EXPOSE)
    set(L_EXPOSE ${L_FOLDER})
  endif()
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  foreach(item IN LISTS L_EXPOSE)
    get_filename_component(parent ${root}/${item} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${item} ${root}/${item} SYMBOLIC)
  endforeach()
  if(L_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${L_DEPENDS})
  else()
    if(L_RECURSE)
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${L_FOLDER}/*.cpp)
    else()
      file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${L_FOLDER}/*.cpp)
    endif()
    foreach(file IN LISTS L_APART)
      list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${L_FOLDER}/${file})
    endforeach()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${L_DEPENDS} PRIVATE ${L_PRIVATE_DEPENDS})
  endif()
endfunction()

# The program built from the .cpp files of one folder of src/.
function(gazetron_program target folder)
  gazetron_folder(${target} ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_executable(${target} ${sources})
endfunction()

# Every library and program is one folder of src/: build/layers/folders.txt
# lists them ("<target> <folder>" a line), and the test layers.are_folders
# holds that list against the tree.
set_property(GLOBAL PROPERTY GAZETRON_FOLDERS "")
file(WRITE ${PROJECT_BINARY_DIR}/layers/folders.txt "")
function(gazetron_folder target folder)
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder})
    message(FATAL_ERROR "${target}: no folder src/${folder}")
  endif()
  file(APPEND ${PROJECT_BINARY_DIR}/layers/folders.txt "${target} ${folder}\n")
endfunction()
