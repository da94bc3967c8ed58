# Compiler launcher, linker and warnings shared by every target of the project.

find_program(ORRERY_CCACHE ccache)
if(ORRERY_CCACHE)
  # base_dir makes paths under the source tree relative and hash_dir=false keeps the working
  # folder out of the hash (it is in every -g object), so another clone or build folder of the
  # same sources hits the same cache entries.
  set(ORRERY_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
                             CCACHE_NOHASHDIR=1 ${ORRERY_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ORRERY_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORRERY_CCACHE_LAUNCHER})
endif()

find_program(ORRERY_MOLD mold)
if(ORRERY_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Warnings apply to the project's own code; third-party headers come in as -isystem.
set(ORRERY_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# A sanitizer build of the whole tree (its own build folder), e.g. -DORRERY_SANITIZE=address,undefined:
# every library and test is instrumented, so the fuzz replays and the tests find memory and
# undefined-behaviour faults anywhere in the code they run. An undefined-behaviour report ends
# the process, so a test cannot pass over one.
set(ORRERY_SANITIZE "" CACHE STRING "Sanitizers for every target (e.g. address,undefined); empty for none")
if(ORRERY_SANITIZE)
  add_compile_options(-fsanitize=${ORRERY_SANITIZE} -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORRERY_SANITIZE})
  # The instrumentation makes g++ 12 report false maybe-uninitialized warnings inside
  # std::variant; the normal build keeps warnings as errors, so here they stay warnings.
  list(APPEND ORRERY_WARNINGS -Wno-error)
endif()
