# The firmware is built as ordinary static libraries with firmware rules (freestanding-style C++20,
# warnings as errors), then prelinked into one relocatable object in which the C library's
# allocation entry points, abort, the assertion hook and main are renamed (cmake/firmware.syms).
# Firmware code therefore allocates from its own heap while the simulator, the models and the test
# framework linked beside it keep the host allocator. The update task's report call is wrapped so
# that the host can watch the reports (platform/sim/update_tap.h).

# Tables indexed by an enumeration name their rows with array designators, which the device's
# compiler takes in C++ as g++ does; clang takes them too but warns.
set(FIRMWARE_COMPILE_OPTIONS
  -Wall -Wextra -Werror -Wno-missing-field-initializers
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-pie
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-register>
  $<$<CXX_COMPILER_ID:Clang>:-Wno-c99-designator>)

# Addresses the device's linker script would give the firmware.
set(FIRMWARE_SRAM_BASE 0x20000000)
set(FIRMWARE_SRAM_SIZE 2555904)
set(FIRMWARE_MAIN_STACK 1024)
set(FIRMWARE_HEAP_SIZE 2128904)
math(EXPR FIRMWARE_SRAM_END "${FIRMWARE_SRAM_BASE} + ${FIRMWARE_SRAM_SIZE}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR FIRMWARE_HEAP_END "${FIRMWARE_SRAM_END} - ${FIRMWARE_MAIN_STACK}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR FIRMWARE_HEAP_START "${FIRMWARE_HEAP_END} - ${FIRMWARE_HEAP_SIZE}" OUTPUT_FORMAT HEXADECIMAL)

# firmware_library(name SOURCES...): a library of firmware code; it joins the firmware image.
function(firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY FIRMWARE_LIBRARIES ${name})
endfunction()

# Called once after every firmware library is declared: builds firmware.o and the interface
# target `firmware` that executables running the firmware link against.
function(firmware_image)
  get_property(libs GLOBAL PROPERTY FIRMWARE_LIBRARIES)
  set(raw ${CMAKE_BINARY_DIR}/firmware_raw.o)
  set(out ${CMAKE_BINARY_DIR}/firmware.o)
  set(archives)
  foreach(lib ${libs})
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_LINKER} -r --wrap=update_task_set_progress -o ${raw} --whole-archive ${archives} --no-whole-archive
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${PROJECT_SOURCE_DIR}/cmake/firmware.syms ${raw} ${out}
    DEPENDS ${libs} ${PROJECT_SOURCE_DIR}/cmake/firmware.syms
    COMMENT "Prelinking the firmware image")
  add_custom_target(firmware_object DEPENDS ${out})
  add_library(firmware INTERFACE)
  add_dependencies(firmware firmware_object)
  target_link_libraries(firmware INTERFACE ${out} update_tap twin_sim cjson)
  target_link_options(firmware INTERFACE
    -no-pie
    -Wl,--wrap=update_task_set_progress
    -Wl,--defsym,_sheap=${FIRMWARE_HEAP_START}
    -Wl,--defsym,_eheap=${FIRMWARE_HEAP_END}
    -Wl,--defsym,_estack=${FIRMWARE_SRAM_END}
    # The host loader has placed data, cleared bss and runs constructors before the device
    # starts; the start-up code's own copies therefore cover empty ranges.
    -Wl,--defsym,_data_image_start=${FIRMWARE_SRAM_BASE}
    -Wl,--defsym,_data_start=${FIRMWARE_SRAM_BASE} -Wl,--defsym,_data_end=${FIRMWARE_SRAM_BASE}
    -Wl,--defsym,_bss_start=${FIRMWARE_SRAM_BASE} -Wl,--defsym,_bss_end=${FIRMWARE_SRAM_BASE}
    -Wl,--defsym,_init_array_start=${FIRMWARE_SRAM_BASE}
    -Wl,--defsym,_init_array_end=${FIRMWARE_SRAM_BASE})
endfunction()
