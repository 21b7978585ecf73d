# The fuzz targets of fuzz/ compiled into skp_test_fuzz_replay, each with its
# entry point renamed (LLVMFuzzerTestOneInput -> SkpFuzz_<target>), and a
# generated list of the targets for the replay test.
if(TARGET skp_test_fuzz_replay)
  file(GLOB SKP_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
  set(SKP_FUZZ_TARGET_LIST "")
  foreach(src IN LISTS SKP_FUZZ_TARGET_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=SkpFuzz_${name}")
    target_sources(skp_test_fuzz_replay PRIVATE ${src})
    string(APPEND SKP_FUZZ_TARGET_LIST "SKP_FUZZ_TARGET(${name})\n")
  endforeach()
  set(SKP_FUZZ_LIST_FILE ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay/fuzz_targets.inc)
  file(WRITE ${SKP_FUZZ_LIST_FILE}.in "${SKP_FUZZ_TARGET_LIST}")
  configure_file(${SKP_FUZZ_LIST_FILE}.in ${SKP_FUZZ_LIST_FILE} COPYONLY)
  target_include_directories(skp_test_fuzz_replay PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay
                             ${PROJECT_SOURCE_DIR}/fuzz)
endif()
