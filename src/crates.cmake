# Each crate folder under src/ with a CMakeLists.txt declares its targets with orrery_crate().
# Target references resolve after configuration, so the order here does not matter.
file(GLOB orrery_crate_lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/CMakeLists.txt)
foreach(list_file IN LISTS orrery_crate_lists)
  get_filename_component(crate_dir ${list_file} DIRECTORY)
  add_subdirectory(${crate_dir})
endforeach()
