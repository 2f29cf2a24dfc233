# GUI tests of the read-me window and the folder chooser, driving the built
# setup program under Wine. They start setup.exe, which reads registry values
# that other tests write, hence the lock.
if(WIN32)
  kq_add_test(readme_window_test SOURCES readme_window_test.cpp LIBS kq_guidriver)
  kq_add_test(folder_chooser_test SOURCES folder_chooser_test.cpp LIBS kq_guidriver)
  set_tests_properties(readme_window_test folder_chooser_test PROPERTIES RESOURCE_LOCK registry)

  # Destinations setup refuses because its uninstaller would.
  kq_add_test(destination_rule_test SOURCES destination_rule_test.cpp LIBS kq_guidriver kq_machine_state)
  add_dependencies(destination_rule_test setup)
  set_tests_properties(destination_rule_test PROPERTIES RESOURCE_LOCK "registry;display")
endif()
