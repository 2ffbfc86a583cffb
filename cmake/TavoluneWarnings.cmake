option(TAVOLUNE_WERROR "Treat compiler warnings in our own targets as errors" OFF)

# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(tavolune_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wimplicit-fallthrough)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Coroutine frames trip a known false positive in GCC 12.
        target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
        # In a batch every source is an included file, and GCC then warns of coroutine frames that hold
        # file-local types as it would of a header's types; the warning is meant for headers only.
        if(TAVOLUNE_UNITY)
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
    # Adds -Werror; `cmake --compile-no-warning-as-error` lifts it for one configure.
    set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ${TAVOLUNE_WERROR})
endfunction()

# Sources of a library folder: every .cpp/.h below the given subfolders.
function(tavolune_glob_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
