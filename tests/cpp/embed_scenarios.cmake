# Read by ctest before it runs the tests: one test per scenario that the
# embedding program lists, named embed.<scenario> and labelled embed, so that
# each runs in a process of its own and passes or fails on its own. The
# command that QMR_TEST_PREFIX holds in ctest's environment (a checker such
# as valgrind) runs in front of each. QMR_EMBED_PROGRAM comes from the file
# that includes this one.
execute_process(COMMAND "${QMR_EMBED_PROGRAM}" --list
  OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  # Not built yet, or it cannot list: one test that fails and shows why.
  add_test(embed.NOT_LISTED "${QMR_EMBED_PROGRAM}" --list)
  set_tests_properties(embed.NOT_LISTED PROPERTIES LABELS embed)
  return()
endif()
separate_arguments(prefix UNIX_COMMAND "$ENV{QMR_TEST_PREFIX}")
string(REPLACE "\n" ";" scenarios "${listed}")
foreach(scenario IN LISTS scenarios)
  if(scenario)
    add_test(embed.${scenario} ${prefix} "${QMR_EMBED_PROGRAM}" ${scenario})
    set_tests_properties(embed.${scenario} PROPERTIES LABELS embed)
  endif()
endforeach()
