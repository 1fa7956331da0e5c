# What the Windows cross-build takes from the build machine: header-only libraries, seen through
# a directory of their own so that none of the machine's other headers can shadow MinGW's.
set(reel_host_headers ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS ${reel_host_headers}/nlohmann/json.hpp)
    if(NOT EXISTS /usr/include/nlohmann/json.hpp)
        message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
    endif()
    file(MAKE_DIRECTORY ${reel_host_headers})
    file(CREATE_LINK /usr/include/nlohmann ${reel_host_headers}/nlohmann SYMBOLIC)
endif()
set(reel_config ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json)
file(WRITE ${reel_config}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                          INTERFACE_INCLUDE_DIRECTORIES ${reel_host_headers})
endif()
")
file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake DESTINATION ${reel_config})
set(nlohmann_json_DIR ${reel_config} CACHE PATH "" FORCE)

# MinGW's own printf family, which formats as the C standard says (%zu, %llu, %g) where the
# system's older runtime does not: the programs print the same text as on Linux.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
