# orrery_crate(<target>
#              [DIR <folder under src/>]          default: <target>
#              [ONLY <paths...>]                  only these files/folders of DIR (relative)
#              [EXCLUDE <paths...>]               leave these files/folders of DIR out
#              [DEPS <targets...>]                libraries the crate links publicly
#              [TEST_DEPS <targets...>])          extra libraries for the crate's tests
#
# Builds one static library from the crate's *.cpp (not *_test.cpp, not main.cpp) and one
# gtest executable <target>_test from its *_test.cpp, registered with CTest. Include paths
# start at src/. With ORRERY_UNITY both are unity builds (see orrery_unity below).

# Unity builds compile each crate's sources in batches of 8 per translation unit: the heavy
# third-party headers (Asio, Beast, nlohmann-json, fmt) are parsed once per batch instead of
# once per file, which roughly halves the cold build's CPU time. A crate therefore keeps its
# anonymous-namespace names unique across its files; a file that cannot share a unit is marked
# with SKIP_UNITY_BUILD_INCLUSION and a one-line reason in its crate's CMakeLists.txt.
option(ORRERY_UNITY "Build crate libraries and tests as unity batches" ON)

# Makes <target> a unity build when ORRERY_UNITY is on.
function(orrery_unity target)
  if(NOT ORRERY_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # g++ 12 warns that a type "has a base/field whose type uses the anonymous namespace" when
  # a coroutine frame or lambda holding an anonymous-namespace type is compiled in a file that
  # #includes other .cpp files: it takes the unity file for a header. Every piece still lives
  # in one translation unit, so the warning is a false alarm here.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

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
    orrery_unity(${target})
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
    orrery_unity(${target}_test)
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "ORRERY_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
