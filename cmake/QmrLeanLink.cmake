# qmr_lean_link(<module> [<object library>...])
#
# Links <module> without start files and default libraries, so that it needs
# nothing but the interpreter and at most the C library at load time. The
# object libraries whose code goes into <module> are compiled to match.
#
# The options are those of GNU ld and lld, and of the GCC and Clang drivers
# on Linux; any other toolchain, a sanitizer build (whose runtimes need
# the default libraries) and a build with QMR_LEAN_LINK off get the plain link.
include_guard(GLOBAL)

# Every undefined symbol is a lookup at each dlopen: no start files (their
# weak hooks are lookups that fail across every loaded object, and the module
# has no static constructors or destructors); calls through the GOT. The
# interpreter provides the Python symbols; the C library is all else.
set(_QMR_LEAN_LINKER_OPTIONS
  "LINKER:--as-needed,-O1,--gc-sections,-z,noseparate-code,--hash-style=gnu,--exclude-libs,ALL")

function(_qmr_lean_link_supported out)
  set(supported OFF)
  if(QMR_LEAN_LINK AND NOT QMR_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
     AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    if(DEFINED CMAKE_CXX_COMPILER_LINKER_ID)  # CMake 3.29 and later
      if(CMAKE_CXX_COMPILER_LINKER_ID MATCHES "^(GNU|LLD)$")
        set(supported ON)
      endif()
    else()
      include(CheckLinkerFlag)
      check_linker_flag(CXX "${_QMR_LEAN_LINKER_OPTIONS}" QMR_LINKER_TAKES_GNU_OPTIONS)
      if(QMR_LINKER_TAKES_GNU_OPTIONS)
        set(supported ON)
      endif()
    endif()
  endif()
  set(${out} ${supported} PARENT_SCOPE)
endfunction()

function(qmr_lean_link module)
  _qmr_lean_link_supported(lean)
  message(STATUS "Lean link without start files and default libraries: ${lean}")
  if(NOT lean)
    return()
  endif()
  # No loop turned into a memmove call: the library then needs no libc.
  foreach(target IN ITEMS ${module} ${ARGN})
    target_compile_options(${target} PRIVATE -fno-plt
      $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
  endforeach()
  target_link_options(${module} PRIVATE -nostartfiles -nodefaultlibs ${_QMR_LEAN_LINKER_OPTIONS})
  target_link_libraries(${module} PRIVATE c)
endfunction()
