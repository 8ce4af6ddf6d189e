# The fuzz targets' seed inputs, each run once through its target by a plain
# main (tests/fuzz/replay_main.cpp): cheap, and a known input that breaks
# fails here. The fuzzing itself is scripts/fuzz.
if(WIN32 OR NOT TARGET tolvex_link OR NOT TARGET tolvex_platform)
  return()
endif()
find_package(nlohmann_json QUIET)
find_path(TOMLPP_INCLUDE_DIR toml++/toml.h)

set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
add_executable(receive_replay ${fuzz_dir}/receive_fuzz.cpp ${fuzz_dir}/replay_main.cpp)
target_link_libraries(receive_replay PRIVATE tolvex_link tolvex_sim)
set(tolvex_replays "receive_replay corpus")

if(nlohmann_json_FOUND)
  add_executable(backup_replay ${fuzz_dir}/backup_fuzz.cpp ${fuzz_dir}/replay_main.cpp
    ${CMAKE_SOURCE_DIR}/cli/backup_file.cpp ${CMAKE_SOURCE_DIR}/cli/text_out.cpp)
  target_link_libraries(backup_replay PRIVATE tolvex_platform nlohmann_json::nlohmann_json)
  list(APPEND tolvex_replays "backup_replay backup_corpus")
endif()
if(TOMLPP_INCLUDE_DIR)
  add_executable(inventory_replay ${fuzz_dir}/inventory_fuzz.cpp ${fuzz_dir}/replay_main.cpp
    ${CMAKE_SOURCE_DIR}/cli/fleet/inventory.cpp)
  target_include_directories(inventory_replay SYSTEM PRIVATE ${TOMLPP_INCLUDE_DIR})
  target_link_libraries(inventory_replay PRIVATE tolvex_link tolvex_net)
  list(APPEND tolvex_replays "inventory_replay inventory_corpus")
endif()

foreach(replay ${tolvex_replays})
  separate_arguments(replay)
  list(GET replay 0 target)
  list(GET replay 1 corpus)
  file(GLOB seeds CONFIGURE_DEPENDS ${fuzz_dir}/${corpus}/*)
  foreach(seed ${seeds})
    get_filename_component(seed_name ${seed} NAME)
    add_test(NAME fuzz_seed.${target}.${seed_name} COMMAND ${target} ${seed})
  endforeach()
endforeach()
