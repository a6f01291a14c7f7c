# Every tests/<lib>/NAME_test.cpp is a unit test and every NAME_itest.cpp an
# integration test (loopback servers, real files); each file is one executable
# so that ctest can run them in parallel. NAME_dtest.cpp (label desktop: the
# real window, D-Bus, Secret Service) and NAME_etest.cpp (label e2e: the whole
# program) run inside tests/support/with-desktop, a private virtual desktop;
# they are left out of the sanitizer builds, like the shell itself.
function(vestrilo_tests dir)
  cmake_parse_arguments(VT "" "" "LIBS" ${ARGN})
  file(GLOB _unit CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB _integ CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
  set(_desk "")
  set(_e2e "")
  if(NOT VESTRILO_SANITIZE)
    file(GLOB _desk CONFIGURE_DEPENDS ${dir}/*_dtest.cpp)
    file(GLOB _e2e CONFIGURE_DEPENDS ${dir}/*_etest.cpp)
  endif()
  foreach(_src IN LISTS _unit _integ _desk _e2e)
    get_filename_component(_name ${_src} NAME_WE)
    get_filename_component(_lib ${dir} NAME)
    set(_target ${_lib}_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${VT_LIBS} vestrilo_test_support
      GTest::gmock GTest::gtest_main vestrilo_warnings)
    target_compile_definitions(${_target} PRIVATE
      VESTRILO_TEST_DATA="${dir}/data")
    if(_src IN_LIST _desk OR _src IN_LIST _e2e)
      add_test(NAME ${_target}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-desktop $<TARGET_FILE:${_target}>)
    else()
      add_test(NAME ${_target} COMMAND ${_target})
    endif()
    if(_src IN_LIST _unit)
      set(_label unit)
    elseif(_src IN_LIST _integ)
      set(_label integration)
    elseif(_src IN_LIST _desk)
      set(_label desktop)
    else()
      set(_label e2e)
    endif()
    set_tests_properties(${_target} PROPERTIES LABELS ${_label} TIMEOUT 300)
  endforeach()
endfunction()
