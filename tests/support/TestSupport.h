#pragma once

#include <QString>

namespace TestSupport {
// Points both settings helpers at the program's settings file in the test's temporary home
// (tests/support/isolated.sh sets HOME and XDG_CONFIG_HOME for every test run).
void useProgramSettings();
// Removes every key from the settings file.
void clearSettings();
} // namespace TestSupport
