#pragma once

#include <QString>
#include <QVariant>

namespace TestSupport {
// Points both settings helpers at the program's settings file in the test's temporary home
// (tests/support/isolated.sh sets HOME and XDG_CONFIG_HOME for every test run).
void useProgramSettings();
// Removes every key from the settings file.
void clearSettings();
// Writes one setting through the program's settings helper.
void setSetting(const char* key, const QVariant& value);
} // namespace TestSupport
