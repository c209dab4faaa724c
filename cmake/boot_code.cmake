# x86 real-mode code (boot sectors) assembled with GNU as at build time. The
# host's binutils may not target x86, so the x86 cross tools come first.
find_program(TAVRIX_X86_AS NAMES x86_64-linux-gnu-as as REQUIRED)
find_program(TAVRIX_X86_LD NAMES x86_64-linux-gnu-ld ld REQUIRED)
find_program(TAVRIX_X86_OBJCOPY NAMES x86_64-linux-gnu-objcopy objcopy REQUIRED)

# tavrix_boot_code(NAME SOURCE file ORIGIN address)
# Assembles SOURCE (.code16, entry _start), links it to run at ORIGIN and
# leaves its bytes in the current binary folder as boot_code/NAME.bin and as
# a C initialiser list boot_code/NAME.inc (a target that lists the .inc among
# its sources is built after it). The folder is returned in NAME_DIR.
function(tavrix_boot_code name)
  cmake_parse_arguments(B "" "SOURCE;ORIGIN" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/boot_code)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${B_SOURCE})
  set(script ${PROJECT_SOURCE_DIR}/cmake/bytes_to_initialiser.cmake)
  add_custom_command(
    OUTPUT ${dir}/${name}.bin ${dir}/${name}.inc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${TAVRIX_X86_AS} --32 -o ${dir}/${name}.o ${source}
    COMMAND ${TAVRIX_X86_LD} -m elf_i386 -Ttext=${B_ORIGIN} -e _start -o ${dir}/${name}.elf
            ${dir}/${name}.o
    COMMAND ${TAVRIX_X86_OBJCOPY} -O binary -j .text ${dir}/${name}.elf ${dir}/${name}.bin
    COMMAND ${CMAKE_COMMAND} -DIN=${dir}/${name}.bin -DOUT=${dir}/${name}.inc -P ${script}
    DEPENDS ${source} ${script}
    COMMENT "Assembling ${B_SOURCE}"
    VERBATIM)
  set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()
