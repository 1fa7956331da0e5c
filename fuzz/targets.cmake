# Every fuzz target: its name, its source in fuzz/ and the libraries it links. fuzz/ builds
# each as a libFuzzer target `fuzz_NAME`; tests/fuzz_replay builds the same sources without
# libFuzzer as `replay_NAME` to replay their saved inputs in the normal suite.
set(reel_fuzz_targets "")
# The targets check the JSON they are given with a parser of their own.
find_package(nlohmann_json 3 REQUIRED)
macro(reel_fuzz_target name source)
    list(APPEND reel_fuzz_targets ${name})
    set(reel_fuzz_${name}_source ${source})
    set(reel_fuzz_${name}_libs ${ARGN})
endmacro()

# What the targets that run whole programs on files share: the scratch directory, the image
# checkers and the invariants.
if(NOT TARGET reel_fuzz_support)
    add_library(reel_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support.cpp)
    target_include_directories(reel_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(reel_fuzz_support PUBLIC reel_tape reel_mb02 reel_d80 reel_common)
endif()

# rawpack's image loader and store, and its command line, without files: fast enough for
# millions of runs a minute.
reel_fuzz_target(rawpack_image rawpack_image.cpp rawpack_lib reel_testing_stores)
reel_fuzz_target(rawpack_options rawpack_options.cpp rawpack_lib)
# The TZX reader and writer on their own.
reel_fuzz_target(tzx tzx.cpp reel_tape)

# Whole runs of each program on files, checked against the image checkers and plain models.
reel_fuzz_target(tape_new_mb02 tape_new_mb02.cpp reel_fuzz_support reelkit_lib reelvault_lib)
reel_fuzz_target(tape_existing_mb02 tape_existing_mb02.cpp
                 reel_fuzz_support reelkit_lib reelvault_lib)
reel_fuzz_target(rawpack_existing rawpack_existing.cpp reel_fuzz_support rawpack_lib)
reel_fuzz_target(reelcopy reelcopy.cpp reel_fuzz_support reelcopy_lib)
reel_fuzz_target(unreel unreel.cpp reel_fuzz_support unreel_lib)
reel_fuzz_target(unvault unvault.cpp reel_fuzz_support unvault_lib reel_testing_stores)
reel_fuzz_target(lineswap lineswap.cpp reel_fuzz_support lineswap_lib)
# reeldisk's subcommands one after another on one image, against a model of its files.
reel_fuzz_target(reeldisk reeldisk.cpp reel_fuzz_support reeldisk_lib)

# Every row of the registry on any file, the row picked by the input: its describer, reelinfo
# run whole, a disk format's image and a tape format's codec. A new format joins by its row.
reel_fuzz_target(formats formats.cpp reel_fuzz_support reelinfo_lib nlohmann_json::nlohmann_json)
# reelinfo on TZX files against what the converters take from them.
reel_fuzz_target(reelinfo_tzx reelinfo_tzx.cpp reel_fuzz_support reelinfo_lib
                 nlohmann_json::nlohmann_json)
