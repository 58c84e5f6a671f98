#pragma once

#include <QByteArray>
#include <QString>

// Stand-ins for system tools ("ping", "ip", "iwconfig"): small shell scripts written into a
// test folder that is put first on PATH, so the code under test starts them by name.
namespace StandInTools {
// Writes `folder`/`name` as an executable "#!/bin/sh" script with this body.
bool write(const QString& folder, const QString& name, const QByteArray& body);
// Puts `folder` in front of PATH for this process and the programs it starts.
void putFirstOnPath(const QString& folder);
// PATH becomes `folder` alone, so tools that are not there are missing.
void useOnly(const QString& folder);
} // namespace StandInTools
