# Every tests/<lib>/NAME_test.cpp is a unit test and every NAME_itest.cpp an
# integration test (loopback servers, real files); each file is one executable
# so that ctest can run them in parallel.
function(vestrilo_tests dir)
  cmake_parse_arguments(VT "" "" "LIBS" ${ARGN})
  file(GLOB _unit CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB _integ CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
  foreach(_src IN LISTS _unit _integ)
    get_filename_component(_name ${_src} NAME_WE)
    get_filename_component(_lib ${dir} NAME)
    set(_target ${_lib}_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${VT_LIBS} vestrilo_test_support
      GTest::gmock GTest::gtest_main vestrilo_warnings)
    target_compile_definitions(${_target} PRIVATE
      VESTRILO_TEST_DATA="${dir}/data")
    add_test(NAME ${_target} COMMAND ${_target})
    if(_src IN_LIST _unit)
      set(_label unit)
    else()
      set(_label integration)
    endif()
    set_tests_properties(${_target} PROPERTIES LABELS ${_label} TIMEOUT 300)
  endforeach()
endfunction()
