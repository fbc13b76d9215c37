# The fuzz targets: for each, its sources, the libraries it reads with, the longest input worth
# trying and, where one helps, a dictionary of the tokens its input is made of. Shared by fuzz/ (libFuzzer build) and tests/fuzz/ (corpus replay in ctest).
set(FERNDOCKET_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

set(FERNDOCKET_FUZZ_TARGETS
    configuration collection work_package answer_check field_values filter_parameters
    invoice_render file_naming quoted_text url)

# The configuration reader of the application is Qt-free; its source is compiled in directly
# so that no Qt code is needed.
set(fuzz_configuration_sources configuration_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/gui/configuration_reader.cpp)
set(fuzz_configuration_libs ferndocket_config ferndocket_openproject ferndocket_invoice)
set(fuzz_configuration_max_len 8192)
set(fuzz_configuration_dict configuration.dict)

set(fuzz_collection_sources collection_fuzzer.cpp)
set(fuzz_collection_libs ferndocket_openproject)
set(fuzz_collection_max_len 16384)
set(fuzz_collection_dict answers.dict)

set(fuzz_work_package_sources work_package_fuzzer.cpp)
set(fuzz_work_package_libs ferndocket_openproject)
set(fuzz_work_package_max_len 16384)
set(fuzz_work_package_dict answers.dict)

set(fuzz_answer_check_sources answer_check_fuzzer.cpp)
set(fuzz_answer_check_libs ferndocket_openproject)
set(fuzz_answer_check_max_len 16384)
set(fuzz_answer_check_dict answers.dict)

set(fuzz_field_values_sources field_values_fuzzer.cpp)
set(fuzz_field_values_libs ferndocket_openproject)
set(fuzz_field_values_max_len 512)

set(fuzz_filter_parameters_sources filter_parameters_fuzzer.cpp)
set(fuzz_filter_parameters_libs ferndocket_openproject rapidjson_headers)
set(fuzz_filter_parameters_max_len 4096)

set(fuzz_invoice_render_sources invoice_render_fuzzer.cpp xml_wellformedness.cpp)
set(fuzz_invoice_render_libs ferndocket_invoice)
set(fuzz_invoice_render_max_len 4096)

set(fuzz_file_naming_sources file_naming_fuzzer.cpp)
set(fuzz_file_naming_libs ferndocket_invoice)
set(fuzz_file_naming_max_len 1024)

set(fuzz_quoted_text_sources quoted_text_fuzzer.cpp)
set(fuzz_quoted_text_libs ferndocket_config)
set(fuzz_quoted_text_max_len 4096)

set(fuzz_url_sources url_fuzzer.cpp)
set(fuzz_url_libs ferndocket_support)
set(fuzz_url_max_len 2048)

# fuzz_sources(<target> <output variable>): the target's sources as absolute paths.
function(ferndocket_fuzz_sources target out)
    set(sources)
    foreach(source IN LISTS fuzz_${target}_sources)
        if(IS_ABSOLUTE ${source})
            list(APPEND sources ${source})
        else()
            list(APPEND sources ${FERNDOCKET_FUZZ_DIR}/${source})
        endif()
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
