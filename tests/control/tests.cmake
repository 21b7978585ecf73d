# The control API's tests call it with cpp-httplib's client (Debian
# libcpp-httplib-dev: a shared library built with OpenSSL, zlib and brotli,
# whose header must be compiled with the same switches: pkg-config gives them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SKP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(skp_test_control PRIVATE PkgConfig::SKP_HTTPLIB nlohmann_json::nlohmann_json)
