# The unit tests compile in groups of about seven files (a unity build): the
# headers and the templates they instantiate (GoogleTest, the standard
# library, the project's own) are then compiled once a group rather than once
# a file, which takes a fifth (optimised) to a third (Debug) of
# velmo_tests' build time off. Files of one
# group share one translation unit, so their file-local names (in anonymous
# namespaces) must differ; a file left out of every group, a new one for
# instance, compiles on its own. The groups balance their compile times.
set_target_properties(velmo_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
set(VELMO_TEST_GROUPS
  "clearing operator_guide quiet_polls stocktake store_faults tools_barcode"
  "numbers receive serial_scanner tools_menu torn_tail ui_tmux web_snapshot"
  "download_menu download_raw input reliability_confinement script serve"
  "block_copy download_sender end_to_end reliability_input ui web_pages wedge"
  "acquisition download_vavuzirud powercut_model record_faults tools_password web_view"
  "acquisition_property firmware manual reliability_disk report web_guard"
  "cli download_export frame kermit readme web_server"
  "duration lines receiver recorder records spine store_attacks"
)
set(group 0)
foreach(files ${VELMO_TEST_GROUPS})
  math(EXPR group "${group} + 1")
  string(REPLACE " " ";" files "${files}")
  list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/tests/unit/)
  list(TRANSFORM files APPEND _test.cpp)
  set_source_files_properties(${files} TARGET_DIRECTORY velmo_tests PROPERTIES UNITY_GROUP tests_${group})
endforeach()
