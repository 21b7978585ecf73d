# The public header as an integrator compiles it: C89, C99 and C++17 with
# -Wall -Wextra -Wwrite-strings -Werror (and pedantic errors), and the
# definitions' prototypes, read from src/interface/*.cpp, for the prototype
# test of skp_test_header.
if(NOT WIN32)
  set(SKP_HEADER_FLAGS -fsyntax-only -Wall -Wextra -Wwrite-strings -Werror -pedantic-errors
      -I${PROJECT_SOURCE_DIR}/include)
  set(SKP_HEADER_CONSUMER ${CMAKE_CURRENT_LIST_DIR}/consumer.c)
  add_test(NAME HeaderCompiles.AsC89 COMMAND ${CMAKE_C_COMPILER} -std=c89 ${SKP_HEADER_FLAGS} ${SKP_HEADER_CONSUMER})
  add_test(NAME HeaderCompiles.AsC99 COMMAND ${CMAKE_C_COMPILER} -std=c99 ${SKP_HEADER_FLAGS} ${SKP_HEADER_CONSUMER})
  add_test(NAME HeaderCompiles.AsCxx17
           COMMAND ${CMAKE_CXX_COMPILER} -x c++ -std=c++17 ${SKP_HEADER_FLAGS} ${SKP_HEADER_CONSUMER})
endif()

if(TARGET skp_test_header)
  file(GLOB SKP_INTERFACE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/interface/*.cpp)
  set(SKP_DEFINITIONS "")
  foreach(src IN LISTS SKP_INTERFACE_SOURCES)
    file(READ ${src} text)
    string(REGEX MATCHALL "extern \"C\" TC_API [a-z]+ TC_CALL TC_[A-Za-z0-9]+\\([^)]*\\)" found "${text}")
    foreach(definition IN LISTS found)
      string(REGEX REPLACE "^extern \"C\" " "" declaration "${definition}")
      string(REGEX REPLACE "[ \t\r\n]+" " " declaration "${declaration}")
      string(REGEX REPLACE "TC_CALL (TC_[A-Za-z0-9]+)\\(" "TC_CALL \\1(" declaration "${declaration}")
      string(REGEX MATCH "TC_[A-Za-z0-9]+\\(" name "${declaration}")
      string(REPLACE "(" "" name "${name}")
      string(APPEND SKP_DEFINITIONS "SKP_DEFINITION(${name}, ${declaration})\n")
    endforeach()
  endforeach()
  set(SKP_DEFINITIONS_FILE ${CMAKE_CURRENT_BINARY_DIR}/header/definitions.inc)
  file(WRITE ${SKP_DEFINITIONS_FILE}.in "${SKP_DEFINITIONS}")
  configure_file(${SKP_DEFINITIONS_FILE}.in ${SKP_DEFINITIONS_FILE} COPYONLY)
  target_include_directories(skp_test_header PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/header)
endif()

# The version test compares the header's macros with the configured version.
if(TARGET skp_test_header)
  target_compile_definitions(skp_test_header PRIVATE SKP_CMAKE_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
