# Libraries that only some commands need, loaded when one of their functions is first called
# rather than when kald starts: the loader then maps, relocates and initialises a few
# libraries for kald --version or a station, not fifty (libpq alone brings Kerberos, LDAP and
# GnuTLS, whose initialisers read their configuration on every start).
#
# kald_lazy_library(TARGET [CLASSES] [IMPORTED PKG_TARGET] LIBRARY PATH [SONAME NAME] SYMBOLS SYMBOL...)
# makes TARGET, to link in place of the library at PATH (and of PKG_TARGET, whose headers it
# passes on; SONAME names a library whose file is not there when CMake configures), holding one
# stub for each SYMBOL: a jump through a slot which at first leads to a binder (lazy.cpp) that
# opens the library by its soname and fills every slot. A symbol the program calls and the list
# lacks fails the link with an undefined reference: add it here. Where the stubs cannot be made
# (not x86-64), TARGET links the library itself.

set(KALD_LAZY_STUBS OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(KALD_LAZY_STUBS ON)
endif()
enable_language(ASM)
add_library(kald_lazy STATIC ${CMAKE_SOURCE_DIR}/lazy/lazy.cpp)
target_link_libraries(kald_lazy PUBLIC ${CMAKE_DL_LIBS})

function(kald_lazy_library target)
  cmake_parse_arguments(L "CLASSES" "IMPORTED;LIBRARY;SONAME" "SYMBOLS" ${ARGN})
  set(library ${L_LIBRARY})
  set(symbols ${L_SYMBOLS})
  add_library(${target} INTERFACE)
  # The headers and definitions of the library's own target, without its link.
  if(L_IMPORTED)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${L_IMPORTED},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} INTERFACE $<TARGET_PROPERTY:${L_IMPORTED},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${L_IMPORTED},INTERFACE_COMPILE_DEFINITIONS>)
  endif()
  # Every library of the system the stubs stand for, for the package's dependencies (see
  # packaging/); a library named by its soname is one of this build's (the tests').
  if(NOT L_SONAME)
    set_property(GLOBAL APPEND PROPERTY KALD_LAZY_LIBRARIES ${library})
  endif()
  # UndefinedBehaviorSanitizer checks each call of a member against its class's type_info,
  # which only a C++ library (CLASSES) holds: that one is linked as it is in such a build.
  if(NOT KALD_LAZY_STUBS OR (L_CLASSES AND KALD_SANITIZE MATCHES "undefined"))
    target_link_libraries(${target} INTERFACE ${library})
    return()
  endif()
  if(L_SONAME)
    set(soname ${L_SONAME})
  else()
    execute_process(COMMAND objdump -p ${library} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "SONAME +([^\n ]+)")
      message(FATAL_ERROR "${library} has no soname")
    endif()
    set(soname ${CMAKE_MATCH_1})
  endif()
  set(id kald_lazy_${target})
  set(text "# Made by lazy/lazy.cmake from the list of ${target}: the stubs of ${soname}.\n")
  string(APPEND text "\t.text\n")
  set(slot 0)
  foreach(symbol ${symbols})
    string(APPEND text "\t.p2align 4\n\t.globl ${symbol}\n\t.type ${symbol}, @function\n${symbol}:\n"
                       "\tleaq ${id}_slots+${slot}(%rip), %r11\n\tjmpq *(%r11)\n\t.size ${symbol}, .-${symbol}\n")
    math(EXPR slot "${slot} + 8")
  endforeach()
  # The binder is called with every register that may carry an argument kept, so that the call
  # that led here goes on, through its slot filled in now, as if made straight to the library.
  string(APPEND text "\t.p2align 4\n\t.type ${id}_bind, @function\n${id}_bind:\n"
                     "\tpushq %r11\n\tpushq %rdi\n\tpushq %rsi\n\tpushq %rdx\n\tpushq %rcx\n\tpushq %r8\n\tpushq %r9\n\tpushq %rax\n"
                     "\tsubq $136, %rsp\n")
  foreach(n RANGE 7)
    math(EXPR offset "${n} * 16")
    string(APPEND text "\tmovdqu %xmm${n}, ${offset}(%rsp)\n")
  endforeach()
  string(APPEND text "\tleaq ${id}_library(%rip), %rdi\n\tcall kald_lazy_bind@PLT\n")
  foreach(n RANGE 7)
    math(EXPR offset "${n} * 16")
    string(APPEND text "\tmovdqu ${offset}(%rsp), %xmm${n}\n")
  endforeach()
  string(APPEND text "\taddq $136, %rsp\n"
                     "\tpopq %rax\n\tpopq %r9\n\tpopq %r8\n\tpopq %rcx\n\tpopq %rdx\n\tpopq %rsi\n\tpopq %rdi\n\tpopq %r11\n"
                     "\tjmpq *(%r11)\n\t.size ${id}_bind, .-${id}_bind\n")
  string(APPEND text "\t.data\n\t.p2align 3\n${id}_slots:\n")
  foreach(symbol ${symbols})
    string(APPEND text "\t.quad ${id}_bind\n")
  endforeach()
  string(APPEND text "${id}_library:\n\t.quad ${id}_soname, ${id}_names, ${id}_slots, ${slot}/8, 0\n")
  string(APPEND text "\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\n${id}_names:\n")
  set(n 0)
  foreach(symbol ${symbols})
    string(APPEND text "\t.quad ${id}_name${n}\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND text "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n${id}_soname:\n\t.asciz \"${soname}\"\n")
  set(n 0)
  foreach(symbol ${symbols})
    string(APPEND text "${id}_name${n}:\n\t.asciz \"${symbol}\"\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND text "\t.section .note.GNU-stack,\"\",@progbits\n")
  set(source ${CMAKE_BINARY_DIR}/lazy/${target}.s)
  file(WRITE ${source}.new "${text}")
  file(COPY_FILE ${source}.new ${source} ONLY_IF_DIFFERENT)
  add_library(${target}_stubs STATIC ${source})
  set_source_files_properties(${source} PROPERTIES LANGUAGE ASM)
  target_link_libraries(${target} INTERFACE ${target}_stubs kald_lazy)
endfunction()
