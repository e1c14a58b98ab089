# One call per test executable: sources, libraries, and whether it needs a QApplication.
#   quarlen_add_test(NAME net_tests SOURCES a.cpp b.cpp LIBS net platform_core)
#   quarlen_add_test(NAME app_tests GUI SOURCES ... LIBS ...)
function(quarlen_add_test)
    cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    if(T_GUI)
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support_gui GTest::gtest Qt6::Test)
    else()
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main)
    endif()
    gtest_discover_tests(${T_NAME}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# A static library of one subsystem folder.
function(quarlen_add_library name)
    cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()
