# suite_library(<name> [DEPS <libs>...])
# Builds a static library from the folder's *.cpp files and, when the folder
# has tests/*.cpp, a GoogleTest executable <name>_tests registered with CTest.
function(suite_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # An anchor source keeps a library valid while its folder is still empty.
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}_anchor.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "namespace slr { int ${name}_anchor = 0; }\n")
  endif()
  add_library(${name} STATIC ${lib_sources} ${anchor})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources AND SLR_TESTS)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      SLR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name}_tests COMMAND ${name}_tests)
    set_tests_properties(${name}_tests PROPERTIES
      ENVIRONMENT "SLR_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()

# suite_program(<exe name> <library>) builds app/*.cpp of the folder.
function(suite_program exe lib)
  file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*.cpp)
  add_executable(${exe} ${app_sources})
  target_link_libraries(${exe} PRIVATE ${lib})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
