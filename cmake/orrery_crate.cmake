# orrery_crate(<target>
#              [DIR <folder under src/>]          default: <target>
#              [ONLY <paths...>]                  only these files/folders of DIR (relative)
#              [EXCLUDE <paths...>]               leave these files/folders of DIR out
#              [DEPS <targets...>]                libraries the crate links publicly
#              [TEST_DEPS <targets...>])          extra libraries for the crate's tests
#
# Builds one static library from the crate's *.cpp (not *_test.cpp, not main.cpp) and one
# gtest executable <target>_test from its *_test.cpp, registered with CTest. Include paths
# start at src/.
function(orrery_crate target)
  cmake_parse_arguments(ARG "" "DIR" "ONLY;EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${target})
  endif()
  set(root ${PROJECT_SOURCE_DIR}/src/${ARG_DIR})

  if(ARG_ONLY)
    set(all "")
    foreach(p IN LISTS ARG_ONLY)
      if(IS_DIRECTORY ${root}/${p})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${p}/*.cpp)
      else()
        file(GLOB found CONFIGURE_DEPENDS ${root}/${p}.cpp ${root}/${p}_test.cpp)
      endif()
      list(APPEND all ${found})
    endforeach()
  else()
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${root}/*.cpp)
  endif()
  foreach(p IN LISTS ARG_EXCLUDE)
    list(FILTER all EXCLUDE REGEX "^${root}/${p}(/|\\.cpp$|_test\\.cpp$)")
  endforeach()

  set(sources ${all})
  list(FILTER sources EXCLUDE REGEX "(_test\\.cpp|/main\\.cpp)$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${ORRERY_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set(lib ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    set(lib ${target})
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    target_compile_options(${target}_test PRIVATE ${ORRERY_WARNINGS})
    target_link_libraries(${target}_test PRIVATE ${lib} ${ARG_TEST_DEPS} orrery_testing
                                                 GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "ORRERY_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
