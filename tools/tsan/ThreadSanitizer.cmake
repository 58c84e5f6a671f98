# Thread sanitizer build: cmake -DCMAKE_PROJECT_INCLUDE=<this file> ...
# CORVEN_TSAN_DIRS lists folders (relative to the source root) whose sources are instrumented, or
# source files (patterns allowed, as Sources/Communication/*.cpp); empty instruments everything.
# Every target links the runtime, and the core library gets
# QtLockAnnotations.cpp, which tells the sanitizer about Qt's locks.
set(CORVEN_TSAN_DIRS "" CACHE STRING "Folders to instrument (all when empty)")
set(CORVEN_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)

if(CORVEN_TSAN_DIRS STREQUAL "")
  add_compile_options(${CORVEN_TSAN_FLAGS})
endif()

set(CORVEN_TSAN_ANNOTATIONS ${CMAKE_CURRENT_LIST_DIR}/QtLockAnnotations.cpp)
function(corven_tsan_instrument)
  set(annotations ${CORVEN_TSAN_ANNOTATIONS})
  target_sources(corven_core PRIVATE ${annotations})
  set_source_files_properties(${annotations} PROPERTIES COMPILE_OPTIONS "${CORVEN_TSAN_FLAGS}")
  foreach(dir ${CORVEN_TSAN_DIRS})
    if(dir MATCHES "\\.cpp$")
      file(GLOB files ${CMAKE_SOURCE_DIR}/${dir})
    else()
      file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    endif()
    # Test sources belong to the tests folder's scope.
    if(dir MATCHES "^tests")
      set(scope DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
    else()
      set(scope)
    endif()
    if(files)
      set_source_files_properties(${files} ${scope} PROPERTIES COMPILE_OPTIONS "${CORVEN_TSAN_FLAGS}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corven_tsan_instrument)
