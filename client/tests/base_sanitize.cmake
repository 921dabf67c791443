# The Base64 coder once more, compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer into its test, so that every build catches a
# decoder writing past the size it computed. Its cases carry the prefix
# "asan/" in ctest.
if(NOT TUVK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_executable(client_test_base64_asan
    tests/test_base64.cpp custom/Base64.cpp custom/UtilityBase64.cpp)
  target_include_directories(client_test_base64_asan PRIVATE tests custom include)
  target_compile_options(client_test_base64_asan PRIVATE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(client_test_base64_asan PRIVATE -fsanitize=address,undefined)
  target_link_libraries(client_test_base64_asan PRIVATE
    tuvk_test_support tuvk_gtest_setup_guard GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(client_test_base64_asan
    TEST_PREFIX "asan/"
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS client TIMEOUT 300)
endif()
