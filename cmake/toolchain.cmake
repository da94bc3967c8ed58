# Compiler launcher, linker and warnings shared by every target of the project.

find_program(ORRERY_CCACHE ccache)
if(ORRERY_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ORRERY_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORRERY_CCACHE})
endif()

find_program(ORRERY_MOLD mold)
if(ORRERY_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Warnings apply to the project's own code; third-party headers come in as -isystem.
set(ORRERY_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
