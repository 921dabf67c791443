# The environment detection and repair (ContextDetection/): part of
# harbrow_update, which gains the key services for the certificate test.
# Included at the end of client/CMakeLists.txt, after keysvc.cmake.
target_sources(harbrow_update PRIVATE
  ContextDetection/ContextDetectionItem.cpp
  ContextDetection/ContextDetection.cpp
  ContextDetection/PackageName.cpp
  ContextDetection/PackageInstaller.cpp
  ContextDetection/PrivateCopy.cpp
  ContextDetection/PackageRepair.cpp
  ContextDetection/CertValidity.cpp)
target_include_directories(harbrow_update PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ContextDetection)
target_link_libraries(harbrow_update PUBLIC harbrow_keysvc)
# The page's key question reads the certificates through the certificate test.
target_link_libraries(harbrow_pagebridge PUBLIC harbrow_update)

# Checks and repairs change the current directory, mount fixture files over
# /etc in a child's private mount namespace and put stand-in programs first
# on PATH.
add_executable(client_envcheck_idle tests/envcheck/idle_program.cpp)
# Stand-in programs and fixture files for the detection (tests/envcheck/DetectionRig.h),
# shared by the detection, key watch and loading-window tests.
add_library(harbrow_detection_rig STATIC tests/envcheck/DetectionRig.cpp)
target_include_directories(harbrow_detection_rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/envcheck)
target_link_libraries(harbrow_detection_rig PUBLIC tuvk_test_support xlog)
foreach(test_name test_detection_checks test_detection_repair test_detection_cert)
  tuvk_add_gtest(client_${test_name}
    SOURCES tests/envcheck/${test_name}.cpp
    LIBS harbrow_detection_rig harbrow_update harbrow_keysvc_testing tuvk_test_http_server
    LABELS client)
  target_compile_definitions(client_${test_name} PRIVATE SKF_DOUBLE_PATH="$<TARGET_FILE:tuvk_skf_double>")
  target_compile_definitions(client_${test_name} PRIVATE IDLE_PROGRAM="$<TARGET_FILE:client_envcheck_idle>")
  add_dependencies(client_${test_name} tuvk_skf_double client_envcheck_idle)
endforeach()
