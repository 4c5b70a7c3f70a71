# Shared compile settings and the helpers every folder uses to declare its library, program or tests.

add_library(tarn_build_options INTERFACE)
target_compile_options(tarn_build_options INTERFACE -Wall -Wextra -Wpedantic
                                                    # The debug information names the tree's files relative to it.
                                                    -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
target_compile_definitions(tarn_build_options INTERFACE
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
)
if(TARN_WERROR)
  target_compile_options(tarn_build_options INTERFACE -Werror)
endif()
# Debug builds keep full debug information; the others keep line tables only, which is all a crash's or a
# sanitizer's stack needs: full information would make the build a quarter slower and its objects four times larger.
target_compile_options(tarn_build_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
# mold, where installed, links the programs (over 150 test programs on the whole window stack) several times faster
# than ld.
find_program(TARN_MOLD mold)
if(TARN_MOLD)
  target_link_options(tarn_build_options INTERFACE -fuse-ld=mold)
endif()
if(TARN_SANITIZE)
  # -O1, the level the sanitizers are documented for, builds a fifth faster than -O2.
  target_compile_options(tarn_build_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                      -fno-sanitize-recover=undefined -O1)
  target_link_options(tarn_build_options INTERFACE -fsanitize=address,undefined)
endif()

# tarn_add_library(<name> [FLAT] [QT <components>...] [DEPS <targets>...] [SOURCES <files>...])
# Builds the library from the sources of the calling folder and its subfolders (FLAT: the folder alone; a subfolder
# then is a library of its own). Headers are included by their path from the top of the tree ("Misc/Bundle.h").
function(tarn_add_library name)
  cmake_parse_arguments(ARG "FLAT" "" "QT;DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  elseif(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tarn_build_options)
  foreach(component IN LISTS ARG_QT)
    target_link_libraries(${name} PUBLIC Qt6::${component})
  endforeach()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tarn_add_test(<name> SOURCES <files>... [DEPS <targets>...] [WIDGETS | XDISPLAY] [LABELS <labels>...]
#               [TIMEOUT <seconds>])
# One GoogleTest executable whose main() runs the cases inside a QCoreApplication (a QApplication with WIDGETS,
# under the offscreen platform; with XDISPLAY, on a private X server through the xcb platform); each case is
# registered with CTest on its own as "<program>.<suite>.<case>".
function(tarn_add_test name)
  cmake_parse_arguments(ARG "WIDGETS;XDISPLAY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(ARG_XDISPLAY)
    set(test_main tarn_test_main_x)
  elseif(ARG_WIDGETS)
    set(test_main tarn_test_main_widgets)
  else()
    set(test_main tarn_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE tarn_build_options ${test_main} tarn_test_support ${ARG_DEPS})
  # The test's own code needs no more optimisation than this (a fifth less build time); the code under test keeps
  # the build's level.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(TARN_SANITIZE)
    # The sanitizers make the code two to three times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                       PROPERTIES ${properties})
endfunction()

# tarn_add_test_folder(<prefix> [SOURCES <shared files>...] <tarn_add_test options>...)
# Makes every *Test.cpp of the calling folder one test program <prefix>_<stem> (with the shared files built in) and
# leaves the names of the programs in TARN_FOLDER_TESTS for the caller. A variable TARN_TIMEOUT_<stem> set by the
# caller gives that program's cases a TIMEOUT of their own.
function(tarn_add_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  set(programs)
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    set(own_timeout)
    if(DEFINED TARN_TIMEOUT_${stem})
      set(own_timeout TIMEOUT ${TARN_TIMEOUT_${stem}})
    endif()
    tarn_add_test(${prefix}_${stem} SOURCES ${source} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${own_timeout})
    list(APPEND programs ${prefix}_${stem})
  endforeach()
  set(TARN_FOLDER_TESTS ${programs} PARENT_SCOPE)
endfunction()
