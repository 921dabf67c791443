# The client's key services, built into one GTK-free library that both the
# program and the web-process extension link:
#   certificate reader (custom/X509Helper, custom/CerInfo), SKF library access
#   (custom/CryptoSKF), certificate-status record and page text
#   (cert/UKeyCertInfoManager), USB-key plug watch (custom/DeviceManager).
# Included at the end of client/CMakeLists.txt, after shell.cmake.
if(NOT TARGET tuvk_skf_headers)
  message(FATAL_ERROR "client: needs the SKF interface header; add keylib to "
                      "TUVK_COMPONENTS together with client")
endif()
find_package(OpenSSL REQUIRED)
pkg_check_modules(HARBROW_CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(HARBROW_UDEV REQUIRED IMPORTED_TARGET libudev)

# The SKF library that CCryptoSKF reads when called without a path (another
# vendor's, inside that vendor's package); nothing in the client uses it.
set(HARBROW_DEFAULT_SKF_PATH "" CACHE STRING "Default SKF library of CCryptoSKF")

# The reader, the SKF access and the status record; their tests also run
# under AddressSanitizer (below).
set(HARBROW_KEYSVC_SANITIZED_SOURCES
  custom/X509Helper.cpp
  custom/CerInfo.cpp
  custom/CryptoSKF.cpp
  cert/UKeyCertInfoManager.cpp)
set(HARBROW_KEYSVC_SOURCES ${HARBROW_KEYSVC_SANITIZED_SOURCES} custom/DeviceManager.cpp)
add_library(harbrow_keysvc STATIC ${HARBROW_KEYSVC_SOURCES})
target_include_directories(harbrow_keysvc PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/custom ${CMAKE_CURRENT_SOURCE_DIR}/cert)
target_compile_definitions(harbrow_keysvc PUBLIC HARBROW_DEFAULT_SKF_PATH="${HARBROW_DEFAULT_SKF_PATH}")
target_link_libraries(harbrow_keysvc PUBLIC
  harbrow_core tuvk_skf_headers OpenSSL::Crypto PkgConfig::HARBROW_CJSON PkgConfig::HARBROW_UDEV
  Threads::Threads ${CMAKE_DL_LIBS})

# The program's main window and the web-process extension both use them.
target_link_libraries(harbrow_shell PUBLIC harbrow_keysvc)
target_link_libraries(harbrow_webext PRIVATE harbrow_keysvc)

# Test helpers of the key services: certificates made by the openssl program.
add_library(harbrow_keysvc_testing STATIC
  tests/keysvc/CertFactory.cpp tests/keysvc/SkfDoubleConfig.cpp)
target_include_directories(harbrow_keysvc_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/keysvc)
target_link_libraries(harbrow_keysvc_testing PUBLIC tuvk_test_support GTest::gtest)

set(HARBROW_KEYSVC_TESTS test_x509helper test_cryptoskf test_certstatus)
foreach(test_name IN LISTS HARBROW_KEYSVC_TESTS)
  tuvk_add_gtest(client_${test_name}
    SOURCES tests/keysvc/${test_name}.cpp
    LIBS harbrow_keysvc harbrow_keysvc_testing
    LABELS client)
  target_compile_definitions(client_${test_name} PRIVATE
    SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>"
    SKF_DOUBLE_NOCLOSE_PATH="$<TARGET_FILE:tuvk_skf_double_noclose>"
    SKF_DOUBLE_RANDOM_PATH="$<TARGET_FILE:tuvk_skf_double_random>")
  add_dependencies(client_${test_name} tuvk_skf_double tuvk_skf_double_noclose tuvk_skf_double_random)
endforeach()

# The reading over the built key library and an emulated key, isolated like
# the library's own tests (its device lock, pipes and shared names).
if("keylib" IN_LIST tuvk_selected)
  tuvk_test_wrapper(HARBROW_ISOLATE_KEY --tmp --shm --ipc --net --empty-opt)
  tuvk_add_gtest(client_test_cryptoskf_key
    SOURCES tests/keysvc/test_cryptoskf_key.cpp
    LIBS harbrow_keysvc tuvk_test_key
    LABELS client
    WRAPPER ${HARBROW_ISOLATE_KEY})
  target_compile_definitions(client_test_cryptoskf_key PRIVATE TUVK_SKF_LIBRARY="$<TARGET_FILE:tuvkskf>")
  add_dependencies(client_test_cryptoskf_key tuvkskf)
endif()

# The plug watch meets a made-up device tree: umockdev's preload library
# stands in for sysfs and udev, inside the client's test isolation.
pkg_check_modules(HARBROW_UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
tuvk_test_wrapper(HARBROW_ISOLATE_UMOCKDEV --tmp --shm --ipc --net --pid
                  RUNNER ${PROJECT_SOURCE_DIR}/testing/key/umockdev-run.sh)
tuvk_add_gtest(client_test_devicemanager
  SOURCES tests/keysvc/test_devicemanager.cpp
  LIBS harbrow_keysvc PkgConfig::HARBROW_UMOCKDEV
  LABELS client
  WRAPPER ${HARBROW_ISOLATE_UMOCKDEV})

# The reader, the SKF access and the status record once more, compiled with
# AddressSanitizer and UndefinedBehaviorSanitizer into their tests (as
# tests/base_sanitize.cmake does for the Base64 coder), so that every build
# catches a read past a name list or a field. Cases carry the prefix "asan/".
if(NOT TUVK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  foreach(test_name IN LISTS HARBROW_KEYSVC_TESTS)
    set(target client_${test_name}_asan)
    add_executable(${target}
      tests/keysvc/${test_name}.cpp tests/keysvc/CertFactory.cpp tests/keysvc/SkfDoubleConfig.cpp
      ${HARBROW_KEYSVC_SANITIZED_SOURCES})
    target_include_directories(${target} PRIVATE tests/keysvc custom cert)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    target_compile_definitions(${target} PRIVATE
      HARBROW_DEFAULT_SKF_PATH="${HARBROW_DEFAULT_SKF_PATH}"
      SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>"
      SKF_DOUBLE_NOCLOSE_PATH="$<TARGET_FILE:tuvk_skf_double_noclose>"
      SKF_DOUBLE_RANDOM_PATH="$<TARGET_FILE:tuvk_skf_double_random>")
    target_link_libraries(${target} PRIVATE
      tuvk_skf_headers tuvk_test_support OpenSSL::Crypto PkgConfig::HARBROW_CJSON ${CMAKE_DL_LIBS}
      tuvk_gtest_setup_guard GTest::gtest GTest::gtest_main GTest::gmock)
    add_dependencies(${target} tuvk_skf_double tuvk_skf_double_noclose tuvk_skf_double_random)
    gtest_discover_tests(${target}
      TEST_PREFIX "asan/"
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS client TIMEOUT 300)
  endforeach()
endif()
