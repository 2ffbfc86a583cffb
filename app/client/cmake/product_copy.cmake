# ProductCopy: the message table (generated/product_copy.json) becomes C++ at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Global, so that the tests (another directory) can generate from the same table.
set_property(GLOBAL PROPERTY tavolune_product_copy_python ${Python3_EXECUTABLE})
set_property(GLOBAL PROPERTY tavolune_product_copy_data ${CMAKE_CURRENT_SOURCE_DIR}/generated/product_copy.json)
set_property(GLOBAL PROPERTY tavolune_product_copy_gen
    ${PROJECT_SOURCE_DIR}/tools/product-copy-gen/product_copy_gen.py)

# Runs the generator over the table. `outputs` lists the files it writes; the other arguments
# name them to the generator (--header FILE, --source FILE, --catalog FILE).
function(tavolune_generate_product_copy outputs)
    get_property(python GLOBAL PROPERTY tavolune_product_copy_python)
    get_property(data GLOBAL PROPERTY tavolune_product_copy_data)
    get_property(gen GLOBAL PROPERTY tavolune_product_copy_gen)
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${python} ${gen} --data ${data} ${ARGN}
        DEPENDS ${gen} ${data}
        COMMENT "Generating product copy"
        VERBATIM)
    set_source_files_properties(${outputs} PROPERTIES GENERATED TRUE SKIP_AUTOMOC TRUE SKIP_AUTOUIC TRUE)
endfunction()

set(product_copy_dir ${CMAKE_CURRENT_BINARY_DIR}/gen/generated)
tavolune_generate_product_copy("${product_copy_dir}/product_copy.h;${product_copy_dir}/product_copy.cpp"
    --header ${product_copy_dir}/product_copy.h --source ${product_copy_dir}/product_copy.cpp)
target_sources(tavolune_client_core PRIVATE ${product_copy_dir}/product_copy.h ${product_copy_dir}/product_copy.cpp)
