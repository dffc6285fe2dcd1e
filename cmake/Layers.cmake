# The layers (platform, zip, index, the described object and the front door,
# the programs) each include their own headers and those of the layers they
# are built on, and nothing else: an include upward or across does not
# compile. Headers keep the project's include form, "zip/ZipArchive.h";
# what makes the difference is the include path each target gets.
#
# No target gets the source root. Each folder gets an include directory of
# its own in the build tree, holding nothing but a symbolic link named
# after the folder (build/layers/tvh_zip/zip -> <source>/zip), given to the
# folder's target and, through target_link_libraries, to the targets built
# on it. (The Windows build is a cross build on a Linux host, whose
# compiler follows the links as any file.)

# tvh_layer_headers(TARGET FOLDER...): the headers under each FOLDER (a path
# from the project root, such as zip or tests/support) are included as
# "FOLDER/Name.h" by TARGET and by whatever links it.
function(tvh_layer_headers target)
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  foreach(folder ${ARGN})
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
