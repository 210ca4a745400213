# Fuzz targets: every tests/fuzz/NAME.cpp defines LLVMFuzzerTestOneInput.
# With VELMO_FUZZ=ON (clang) each becomes the libFuzzer executable NAME; in
# every build NAME_replay feeds each file of tests/fuzz/corpus/NAME/ to it
# once, as an ordinary test.
file(GLOB FUZZ_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
# The replay driver, compiled once for every target.
add_library(fuzz_replay_driver OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/driver/replay.cpp)
target_link_libraries(fuzz_replay_driver PRIVATE velmo_whole_tree velmo_host velmo_receiver)
foreach(f ${FUZZ_SRC})
  get_filename_component(name ${f} NAME_WE)
  if(VELMO_FUZZ)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE velmo_whole_tree velmo_host velmo_receiver -fsanitize=fuzzer)
  endif()
  add_executable(${name}_replay ${f} $<TARGET_OBJECTS:fuzz_replay_driver>)
  target_link_libraries(${name}_replay PRIVATE velmo_whole_tree velmo_host velmo_receiver)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    add_test(NAME fuzz_replay.${name}
      COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  else()
    message(WARNING "fuzz target ${name} has no seed corpus in tests/fuzz/corpus/${name}")
  endif()
endforeach()

# Crash test: randomized acquisitions killed at random instants.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/crash/crash_test.cpp)
  add_executable(velmo_crash ${CMAKE_SOURCE_DIR}/tests/crash/crash_test.cpp)
  target_link_libraries(velmo_crash PRIVATE velmo_whole_tree velmo_host)
  add_dependencies(velmo_crash velmo)
  # 300 kills in four shards of 75, each with a seed of its own, so that they
  # run side by side; each shard works in directories of its own. COST: the
  # long tests start first, rather than last in a clean build's order.
  foreach(shard 1 2 3 4)
    add_test(NAME crash.kills_${shard}
      COMMAND velmo_crash --velmo $<TARGET_FILE:velmo> --kills 75 --seed ${shard})
    set_tests_properties(crash.kills_${shard} PROPERTIES TIMEOUT 600 COST 60)
  endforeach()
endif()

# The power-cut explorer: every state a power cut may leave during each
# operation, recorded under strace, each started on by velmo. One test per
# operation (velmo_powercut --list names them); scripts/soak explores random
# acquisitions for longer.
add_executable(velmo_powercut ${CMAKE_SOURCE_DIR}/tests/powercut/powercut_test.cpp)
target_include_directories(velmo_powercut PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(velmo_powercut velmo)
foreach(operation new_codes_no_file new_codes_into_file repeated_code typed_quantity delete_f1 modify_f3
                  clearing export frame settings stale_scratch torn_start)
  add_test(NAME powercut.${operation}
    COMMAND velmo_powercut --velmo $<TARGET_FILE:velmo> --operation ${operation})
  set_tests_properties(powercut.${operation} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 COST 15)
endforeach()
