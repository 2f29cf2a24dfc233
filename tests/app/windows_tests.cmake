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

# The windows at 144 DPI: the test changes the prefix's LogPixels while it
# runs, so it has the display and the registry to itself.
if(WIN32)
  kq_add_test(dpi_test SOURCES dpi_test.cpp LIBS kq_guidriver)
  add_dependencies(dpi_test setup kq_viewer kq_uninstall kq_product_files)
  set_tests_properties(dpi_test PROPERTIES RESOURCE_LOCK "registry;display")
endif()

# Per-user installs: setup.exe and the uninstaller end to end, and the scope
# choice, proposal and registration in-process through the registry seam.
if(WIN32)
  kq_add_test(per_user_test SOURCES per_user_test.cpp
    LIBS kq_app kq_registration kq_product_core kq_machine_state kq_guidriver shell32 ole32)
  add_dependencies(per_user_test setup)
  set_tests_properties(per_user_test PROPERTIES RESOURCE_LOCK "registry;display")
endif()
