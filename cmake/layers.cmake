# One library per folder, and each library sees only the headers of its own
# folder and of the libraries it links. Nothing puts src/ itself on the
# include path: every library gets an include root of its own in the build
# tree (build/layers/<target>) holding links to the folders or headers it
# offers, and a library's users get that root through target_link_libraries.
# An include that runs against the arrows of docs/architecture.md therefore
# names a file the compiler cannot find.
#
#   gazetron_layer(<target> [INTERFACE] EXPOSE <paths under src/>...
#                  [SOURCES <files>...] [DEPENDS <targets>...]
#                  [PRIVATE_DEPENDS <targets>...])
#
# DEPENDS are seen by the library's users too (its headers include theirs);
# PRIVATE_DEPENDS only by the library itself, and only linked for its users.
function(gazetron_layer target)
  cmake_parse_arguments(L "INTERFACE" "" "EXPOSE;SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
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
    add_library(${target} STATIC ${L_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${L_DEPENDS} PRIVATE ${L_PRIVATE_DEPENDS})
  endif()
endfunction()

# The .cpp files of one folder of src/ (not of its subfolders).
function(gazetron_folder_sources var folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
