# Run as a script (cmake -P) once a module is linked: lists the functions and data the module takes
# from the program that loads it, those of the static libraries given (every other name it uses comes
# from a shared library of its own). Writes two linker inputs for every such program:
#   DYNAMIC_LIST  the names, for --dynamic-list: the program exports them to the module
#   EXTERN        a linker script of EXTERN(<names>) alone, given among the program's input files: the
#                 program takes them from the libraries even where nothing of its own calls them. An
#                 input file reaches the linker as it is under gcc and clang alike (clang's driver
#                 expands a response file into its own arguments, even one behind -Xlinker).
# A file is rewritten only when its content changes, so that the programs are relinked only then.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D -P --undefined-only ${MODULE}
  OUTPUT_VARIABLE undefined_text COMMAND_ERROR_IS_FATAL ANY)
set(defined_text "\n")
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -P -g --defined-only ${archive}
    OUTPUT_VARIABLE archive_text COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "([^ \n]+) [A-Za-z] [^\n]*" "\\1" archive_names "${archive_text}")
  string(APPEND defined_text "${archive_names}\n")
endforeach()

string(REGEX MATCHALL "[^ \n]+ [Uw]" undefined "${undefined_text}")
set(imports "")
foreach(line IN LISTS undefined)
  string(REGEX REPLACE " [Uw]$" "" name "${line}")
  string(FIND "${defined_text}" "\n${name}\n" at)
  if(NOT at EQUAL -1)
    list(APPEND imports "${name}")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "${MODULE} takes nothing from ${ARCHIVES}: the module or the archives are not what this expects")
endif()
list(SORT imports)
list(REMOVE_DUPLICATES imports)

list(JOIN imports ";\n  " names)
list(JOIN imports "\"\n  \"" forced)

function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}.part" "${content}")
  file(RENAME "${path}.part" "${path}")
endfunction()

write_if_changed("${DYNAMIC_LIST}" "{\n  ${names};\n};\n")
write_if_changed("${EXTERN}" "EXTERN(\n  \"${forced}\"\n)\n")
