# Folders the tests and benchmarks read, handed in as defines, and the include root of the helpers
# below tests/support.
add_library(tavolune_test_paths INTERFACE)
target_include_directories(tavolune_test_paths INTERFACE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(tavolune_test_paths INTERFACE
    TAVOLUNE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures"
    TAVOLUNE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    TAVOLUNE_ENGINE_PACKAGE_DIR="${PROJECT_SOURCE_DIR}/tools/engine-package")

# The define under which a test finds a program it starts.
set(TAVOLUNE_PROGRAM_DEFINE_morvant TAVOLUNE_MORVANT_PATH)
set(TAVOLUNE_PROGRAM_DEFINE_tavolune TAVOLUNE_DESKTOP_PATH)
set(TAVOLUNE_PROGRAM_DEFINE_tavolune-engine-standin TAVOLUNE_ENGINE_STANDIN_PATH)
set(TAVOLUNE_PROGRAM_DEFINE_tavolune-pack-standin TAVOLUNE_PACK_STANDIN_PATH)
set(TAVOLUNE_PROGRAM_DEFINE_tavolune-account-standin TAVOLUNE_ACCOUNT_STANDIN_PATH)

# Test code compiled against a precompiled header. There GCC 12 inlines std::string's operator+ in a way
# that trips its known middle-end false positives (memcpy "out of bounds" or "overflowing" the string's
# inline buffer), which it does not report for the same code without the header; those checks are off.
function(tavolune_pch_warnings target)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE
            -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
    endif()
endfunction()

# A test target's moc reads only the target's own sources, so it need not wait for the libraries the
# target links; when it does, no test source compiles before the whole client core is archived. The
# object files still wait for headers those libraries generate. Tests declare no QObject classes, so
# the moc file is all but empty and would load the precompiled header in vain.
function(tavolune_test_autogen target)
    set_target_properties(${target} PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
    get_target_property(dir ${target} BINARY_DIR)
    set_source_files_properties(${dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# tavolune_test_batches(out name SOURCES...)
# The test files (*_test.cpp) of one executable in batches of tavolune_test_batch_size, each compiled
# inside a namespace of its own (cmake/unity_wrap.py), so that file-local names of one file never
# meet another's. Other sources compile alone, and so does a test file that needs global scope: a
# QObject, printers found by argument-dependent lookup, a main, a probe or seam that product code
# befriends. `out` gets the sources to compile.
set(tavolune_test_batch_size 10)
function(tavolune_test_batches out name)
    set(result)
    set(batch)
    set(index 0)
    set(wrap ${PROJECT_SOURCE_DIR}/cmake/unity_wrap.py)
    foreach(src IN LISTS ARGN)
        if(NOT src MATCHES "_test\\.cpp$" OR NOT EXISTS ${src})
            list(APPEND result ${src})
            continue()
        endif()
        file(READ ${src} text)
        if(text MATCHES "Q_OBJECT|PrintTo|operator<<|Q_DECLARE_METATYPE|extern \"C\"|int main\\(|Probe|TestSeam")
            list(APPEND result ${src})
            continue()
        endif()
        list(APPEND batch ${src})
        list(LENGTH batch count)
        if(count EQUAL tavolune_test_batch_size)
            _tavolune_test_batch(unit ${name} ${index} ${batch})
            list(APPEND result ${unit})
            set(batch)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    if(batch)
        _tavolune_test_batch(unit ${name} ${index} ${batch})
        list(APPEND result ${unit})
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_tavolune_test_batch out name index)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${index}.cpp)
    add_custom_command(OUTPUT ${unit}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/unity_wrap.py ${unit} ${ARGN}
        DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/unity_wrap.py
        COMMENT "Batching ${name} tests ${index}" VERBATIM)
    set(${out} ${unit} PARENT_SCOPE)
endfunction()

# tavolune_add_test_executable(name SOURCES ... LINKS ... [PROGRAMS ...])
# A GoogleTest executable whose tests are registered with CTest one by one. LINKS are the libraries
# its tests use, one of them a test support piece with the main; it reuses the precompiled headers
# of the first that has them. PROGRAMS are the programs its tests start: they are built first and
# their paths arrive as defines. Nothing else waits for the programs.
function(tavolune_add_test_executable name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS;PROGRAMS;LABELS")
    if(TAVOLUNE_UNITY)
        tavolune_test_batches(sources ${name} ${arg_SOURCES})
        add_executable(${name} ${sources})
        # The batches are our own; CMake's would put the sources side by side in one namespace.
        set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    else()
        add_executable(${name} ${arg_SOURCES})
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
    foreach(program IN LISTS arg_PROGRAMS)
        if(NOT DEFINED TAVOLUNE_PROGRAM_DEFINE_${program})
            message(FATAL_ERROR "${name}: no path define for the program ${program}")
        endif()
        target_compile_definitions(${name} PRIVATE ${TAVOLUNE_PROGRAM_DEFINE_${program}}="$<TARGET_FILE:${program}>")
        add_dependencies(${name} ${program})
    endforeach()
    tavolune_warnings(${name})
    foreach(lib IN LISTS arg_LINKS)
        get_target_property(pch ${lib} PRECOMPILE_HEADERS)
        if(pch)
            target_precompile_headers(${name} REUSE_FROM ${lib})
            tavolune_pch_warnings(${name})
            break()
        endif()
    endforeach()
    tavolune_test_autogen(${name})
    if(arg_LABELS)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${arg_LABELS}")
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
    endif()
endfunction()
