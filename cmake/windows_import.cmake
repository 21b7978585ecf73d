# The import libraries of KAVRO_SKP.dll, for the zip:
#   libKAVRO_SKP.dll.a  MinGW (made by the toolchain's dlltool)
#   KAVRO_SKP.lib       MSVC and clang-cl (made by llvm-dlltool)
#   KAVRO_SKP.def       the module definition they are made from
#
# The DLL exports the 96 names undecorated (src/interface/KAVRO_SKP.def). On
# x86 the header declares them __stdcall, so a consumer's object refers to
# _TC_OpenDisk@8: the x86 .def names each export with its stack size
# (TC_OpenDisk@8), and the import libraries are made with "kill at", so that
# the decorated name binds to the DLL's plain name. The stack sizes come from
# the header's prototypes (4 bytes per argument on x86); a prototype that is
# missing, or an argument wider than 4 bytes, stops the configuration.
#
# Sets SKP_IMPORT_DEF (the .def for the zip), SKP_MINGW_IMPLIB and, when
# llvm-dlltool is found, SKP_MSVC_IMPLIB; target skp_import_libraries.

set(SKP_IMPORT_DIR ${PROJECT_BINARY_DIR}/import)
file(MAKE_DIRECTORY ${SKP_IMPORT_DIR})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SKP_IMPORT_MACHINE i386)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/kavro_skp.h skp_prototypes REGEX "^TC_API ")
  foreach(proto IN LISTS skp_prototypes)
    if(NOT proto MATCHES "TC_CALL (TC_[A-Za-z0-9_]+)\\(([^)]*)\\);")
      message(FATAL_ERROR "kavro_skp.h: a prototype not on one line: ${proto}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" args)
    set(bytes 0)
    if(NOT args STREQUAL "void" AND NOT args STREQUAL "")
      string(REPLACE "," ";" arg_list "${args}")
      foreach(arg IN LISTS arg_list)
        string(STRIP "${arg}" arg)
        # A pointer, or an integer of at most 32 bits on x86 (long is 32).
        if(NOT arg MATCHES "\\*" AND NOT arg MATCHES "^(const )?(unsigned |signed )?(char|short|int|long) [A-Za-z0-9_]+$")
          message(FATAL_ERROR "kavro_skp.h: ${name}: no x86 stack size known for \"${arg}\"")
        endif()
        math(EXPR bytes "${bytes} + 4")
      endforeach()
    endif()
    set(skp_stack_${name} ${bytes})
  endforeach()
  set(skp_def_body "")
  foreach(name IN LISTS SKP_EXPORT_NAMES)
    if(NOT DEFINED skp_stack_${name})
      message(FATAL_ERROR "kavro_skp.h declares no ${name} (named in KAVRO_SKP.def)")
    endif()
    string(APPEND skp_def_body "    ${name}@${skp_stack_${name}}\n")
    unset(skp_stack_${name})
  endforeach()
  foreach(proto IN LISTS skp_prototypes)
    if(proto MATCHES "TC_CALL (TC_[A-Za-z0-9_]+)\\(" AND DEFINED skp_stack_${CMAKE_MATCH_1})
      message(FATAL_ERROR "KAVRO_SKP.def does not name ${CMAKE_MATCH_1} (declared in kavro_skp.h)")
    endif()
  endforeach()
  set(SKP_IMPORT_DEF ${SKP_IMPORT_DIR}/KAVRO_SKP.def)
  file(WRITE ${SKP_IMPORT_DEF}.in
    "; KAVRO_SKP.dll (x86): the exports are __stdcall and undecorated in the DLL.\n"
    "; Each name carries its stack size, as a consumer's objects refer to it\n"
    "; (_TC_OpenDisk@8). Make an import library from it with \"kill at\":\n"
    ";   i686-w64-mingw32-dlltool -k -d KAVRO_SKP.def -D KAVRO_SKP.dll -l libKAVRO_SKP.dll.a\n"
    ";   lib /def:KAVRO_SKP.def /machine:x86 /out:KAVRO_SKP.lib\n"
    "LIBRARY KAVRO_SKP.dll\nEXPORTS\n${skp_def_body}")
  configure_file(${SKP_IMPORT_DEF}.in ${SKP_IMPORT_DEF} COPYONLY)
  set(skp_kill_at --kill-at)
  set(skp_llvm_kill_at -k)
else()
  set(SKP_IMPORT_MACHINE i386:x86-64)
  set(SKP_IMPORT_DEF ${SKP_DEF_FILE})
  set(skp_kill_at "")
  set(skp_llvm_kill_at "")
endif()

find_program(SKP_MINGW_DLLTOOL NAMES ${SKP_MINGW_TRIPLET}-dlltool dlltool REQUIRED)
find_program(SKP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)

set(SKP_MINGW_IMPLIB ${SKP_IMPORT_DIR}/libKAVRO_SKP.dll.a)
set(skp_outputs ${SKP_MINGW_IMPLIB})
set(skp_commands COMMAND ${SKP_MINGW_DLLTOOL} ${skp_kill_at} -d ${SKP_IMPORT_DEF} -D KAVRO_SKP.dll -l ${SKP_MINGW_IMPLIB})
if(SKP_LLVM_DLLTOOL)
  set(SKP_MSVC_IMPLIB ${SKP_IMPORT_DIR}/KAVRO_SKP.lib)
  list(APPEND skp_outputs ${SKP_MSVC_IMPLIB})
  list(APPEND skp_commands COMMAND ${SKP_LLVM_DLLTOOL} -m ${SKP_IMPORT_MACHINE} ${skp_llvm_kill_at}
    -d ${SKP_IMPORT_DEF} -D KAVRO_SKP.dll -l ${SKP_MSVC_IMPLIB})
else()
  message(WARNING "llvm-dlltool not found (Debian: llvm): the zip will have no KAVRO_SKP.lib for MSVC")
endif()
add_custom_command(OUTPUT ${skp_outputs} ${skp_commands}
  DEPENDS ${SKP_IMPORT_DEF} VERBATIM
  COMMENT "Import libraries of KAVRO_SKP.dll")
add_custom_target(skp_import_libraries ALL DEPENDS ${skp_outputs})
