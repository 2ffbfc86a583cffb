# Deployment settings of the maker's services, compiled into one generated source so that changing
# them rebuilds that file alone.
set(COLLECTIONS_INDEX_PUBLIC_KEY "" CACHE STRING
    "Base64 of the Ed25519 public key the pack index must be signed with (44 characters); empty refuses every index")
set(TAVOLUNE_SERVICE_API_BASE "https://api.tavolune.app" CACHE STRING
    "Base address of the maker's online API (packs, log upload)")
set(TAVOLUNE_MODEL_PAGE_URL "https://tavolune.app/credits/models/yue2" CACHE STRING
    "Address of the page of the song model the credits name")
set(service_settings_source ${CMAKE_CURRENT_BINARY_DIR}/gen/service_settings.cpp)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/service_settings.cpp.in ${service_settings_source} @ONLY)
set_source_files_properties(${service_settings_source} PROPERTIES GENERATED TRUE SKIP_AUTOMOC TRUE
    SKIP_PRECOMPILE_HEADERS TRUE)
target_sources(tavolune_client_core PRIVATE ${service_settings_source})
