# Layout check, run by CTest as `layout_check` (cmake -DROOT=<source dir> -P check_layout.cmake).
# It keeps the house conventions written in the README's "Layout" section:
#   - no file named mod.* or lib.* under src/, testing/, bench/: files are named for their type
#     or job;
#   - every .cpp under src/ and testing/ (tests and main.cpp aside) pairs with the .hpp of its own
#     name beside it, or is a part `<header>_<part>.cpp` of a header beside it that it includes, or
#     is named for a type it implements (`inotify_watcher.cpp` defines `InotifyWatcher`);
#   - no header re-exports another module's names at namespace scope (`using ns::Name;`, or
#     `using Name = other_ns::Name;` that adds no name of its own): callers name the real one;
#   - nothing includes a path under local_gateway/mirror or local_gateway/js: those
#     foundations live once in src/base;
#   - the crate graph (each src/<crate>/CMakeLists.txt's orrery_crate DEPS) has base at the
#     bottom with no crate below it, no cycle and no arrow to a higher layer, and a crate
#     includes only its own headers and those of the crates it depends on (directly or not).
# Every finding is printed as "<path>: <rule>"; any finding fails the test.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layout: pass -DROOT=<source dir>")
endif()

# Layers, lowest first. A crate may depend only on crates of its own or a lower layer. A crate
# missing here counts as a component; place it when it needs a layer of its own.
set(layer_foundation base)
set(layer_domain local_gateway local_runtime)
set(layer_apps orrery_client orrery_cli)

set(findings "")
macro(finding path rule)
  list(APPEND findings "${path}: ${rule}")
endmacro()

function(layer_of crate out)
  if(crate IN_LIST layer_foundation)
    set(${out} 0 PARENT_SCOPE)
  elseif(crate IN_LIST layer_domain)
    set(${out} 2 PARENT_SCOPE)
  elseif(crate IN_LIST layer_apps)
    set(${out} 3 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/src/*.hpp ${ROOT}/src/*.cpp ${ROOT}/testing/*.hpp ${ROOT}/testing/*.cpp
     ${ROOT}/bench/*.hpp ${ROOT}/bench/*.cpp ${ROOT}/fuzz/*.hpp ${ROOT}/fuzz/*.cpp)
list(SORT sources)

# File names.
foreach(path IN LISTS sources)
  get_filename_component(name ${path} NAME_WE)
  if(name STREQUAL "mod" OR name STREQUAL "lib" OR name STREQUAL "mod_test"
     OR name STREQUAL "lib_test")
    finding(${path} "named mod/lib: name the file after its main type or job")
  endif()
endforeach()

# Every implementation file pairs with a header or a type: its own header, a header it is a part
# of, or the type named by its file name.
foreach(path IN LISTS sources)
  if(NOT path MATCHES "^(src|testing)/.*\\.cpp$" OR path MATCHES "_test\\.cpp$"
     OR path MATCHES "/main\\.cpp$")
    continue()
  endif()
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(name ${path} NAME_WE)
  if(EXISTS ${ROOT}/${dir}/${name}.hpp)
    continue()
  endif()
  file(READ ${ROOT}/${path} text)
  string(REGEX REPLACE "^src/" "" include_dir ${dir})
  set(paired FALSE)
  set(part ${name})
  while(part MATCHES "^(.+)_[^_]+$")
    set(part ${CMAKE_MATCH_1})
    if(EXISTS ${ROOT}/${dir}/${part}.hpp)
      string(FIND "${text}" "#include \"${include_dir}/${part}.hpp\"" at)
      if(at GREATER -1)
        set(paired TRUE)
        break()
      endif()
    endif()
  endwhile()
  if(NOT paired)
    # The type the name spells in UpperCamelCase, defined or implemented here.
    string(REPLACE "_" ";" words ${name})
    set(type "")
    foreach(word IN LISTS words)
      string(SUBSTRING ${word} 0 1 head)
      string(SUBSTRING ${word} 1 -1 tail)
      string(TOUPPER ${head} head)
      string(APPEND type "${head}${tail}")
    endforeach()
    if(text MATCHES "(class|struct) ${type}[ \n]" OR text MATCHES "[^A-Za-z_0-9]${type}::")
      set(paired TRUE)
    endif()
  endif()
  if(NOT paired)
    finding(${path} "no header of its name, not a part <header>_<part>.cpp of an included header beside it, and no type ${type} in it: rename it for what it holds")
  endif()
endforeach()

# Crates and their direct dependencies.
file(GLOB crate_lists ${ROOT}/src/*/CMakeLists.txt)
set(crates "")
foreach(list_file IN LISTS crate_lists)
  get_filename_component(dir ${list_file} DIRECTORY)
  get_filename_component(crate ${dir} NAME)
  list(APPEND crates ${crate})
endforeach()
foreach(list_file IN LISTS crate_lists)
  get_filename_component(dir ${list_file} DIRECTORY)
  get_filename_component(crate ${dir} NAME)
  file(READ ${list_file} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCH "orrery_crate\\(([^)]*)\\)" call "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" words "${CMAKE_MATCH_1}")
  set(deps_${crate} "")
  set(in_deps FALSE)
  foreach(word IN LISTS words)
    if(word MATCHES "^(DIR|ONLY|EXCLUDE|DEPS|TEST_DEPS)$")
      set(in_deps FALSE)
      if(word STREQUAL "DEPS")
        set(in_deps TRUE)
      endif()
    elseif(in_deps AND word IN_LIST crates)
      list(APPEND deps_${crate} ${word})
    endif()
  endforeach()
endforeach()

# Transitive closure, layers and cycles (a crate reaching itself).
foreach(crate IN LISTS crates)
  set(seen "")
  set(todo ${deps_${crate}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST seen)
      list(APPEND seen ${next})
      list(APPEND todo ${deps_${next}})
    endif()
  endwhile()
  set(reach_${crate} ${seen})
  if(crate IN_LIST seen)
    finding("src/${crate}/CMakeLists.txt" "depends on itself through a cycle")
  endif()
  if(crate STREQUAL "base" AND deps_base)
    finding("src/base/CMakeLists.txt" "base depends on ${deps_base}; it must depend on no crate")
  endif()
  layer_of(${crate} own_layer)
  foreach(dep IN LISTS deps_${crate})
    layer_of(${dep} dep_layer)
    if(dep_layer GREATER own_layer)
      finding("src/${crate}/CMakeLists.txt" "depends on ${dep}, a crate of a higher layer")
    endif()
  endforeach()
endforeach()

# Includes and using-re-exports, line by line.
foreach(path IN LISTS sources)
  # Semicolons and brackets would split or join CMake list items: drop them before splitting.
  file(READ ${ROOT}/${path} text)
  string(REGEX REPLACE "[][;]" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines INCLUDE REGEX "^(#include \"|using )")
  set(crate "")
  if(path MATCHES "^src/([^/]+)/")
    set(crate ${CMAKE_MATCH_1})
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^#include \"local_gateway/(mirror|js)[/.]")
      finding(${path} "includes ${line}: that foundation lives in src/base")
    endif()
    if(crate AND line MATCHES "^#include \"([a-z_0-9]+)/")
      set(target ${CMAKE_MATCH_1})
      if(target IN_LIST crates AND NOT target STREQUAL crate
         AND NOT target IN_LIST reach_${crate})
        finding(${path} "includes ${target}, which ${crate} does not depend on")
      endif()
    endif()
    if(path MATCHES "\\.hpp$")
      if(line MATCHES "^using [A-Za-z_0-9:]+::[A-Za-z_0-9]+$")
        finding(${path} "re-exports with \"${line}\": callers name the real one")
      elseif(line MATCHES "^using ([A-Za-z_0-9]+) = (::)?[a-z_0-9]+::([A-Za-z_0-9:]*::)?([A-Za-z_0-9]+)(<[A-Za-z_0-9]+>)?$")
        if(NOT line MATCHES "= (::)?std::")
          finding(${path} "aliases another module's type with \"${line}\": callers name the real one")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(findings)
  list(LENGTH findings count)
  foreach(f IN LISTS findings)
    message("${f}")
  endforeach()
  message(FATAL_ERROR "layout check: ${count} finding(s)")
endif()
message(STATUS "layout check: clean")
