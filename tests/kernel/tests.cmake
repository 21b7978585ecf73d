# The kernel transport test: programs that run inside a QEMU guest with a real
# Linux kernel (usb-storage, sd, sg) and are driven by
# scripts/stages/kernel.sh. They are built with the normal build so that they
# keep compiling, but nothing here is registered with ctest: the guest run is
# a stage of its own.
if(NOT WIN32 AND NOT SKP_SANITIZE AND TARGET skp_emulator
   AND EXISTS /usr/include/linux/usb/functionfs.h)
  # The mass-storage gadget: the virtual tax disks behind FunctionFS. Linked
  # statically so that the guest needs nothing else for it.
  add_executable(skp_kernel_gadget
    ${CMAKE_CURRENT_LIST_DIR}/gadget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emulator_responder.cpp)
  target_link_libraries(skp_kernel_gadget PRIVATE skp_emulator)
  target_link_options(skp_kernel_gadget PRIVATE -static)
  target_compile_options(skp_kernel_gadget PRIVATE ${SKP_WARNINGS})

  # The in-guest test of the shipped library (loaded with dlopen); it also
  # links the core for the parts that have no export of their own.
  add_executable(skp_kernel_guest ${CMAKE_CURRENT_LIST_DIR}/guest.cpp)
  target_link_libraries(skp_kernel_guest PRIVATE skp_core ${CMAKE_DL_LIBS})
  target_compile_options(skp_kernel_guest PRIVATE ${SKP_WARNINGS})
  add_dependencies(skp_kernel_guest KAVRO_SKP)
  # Beside the library, where scripts/stages/kernel.sh picks them up.
  set_target_properties(skp_kernel_gadget skp_kernel_guest PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
