#pragma once

#include <QString>

// The edition this build is made for; its settings are forced at every start.
// A build setting (CMake cache variable CORVEN_EDITION, default "VESKA").
QString builtInEditionString();

// Writes, unconditionally, the settings that an edition string prescribes (any
// unknown string writes nothing). Runs before setupDefaultSettings, so these win.
void forceDefaultAppSettings(const QString& editionString = builtInEditionString());

// Gives every absent setting its default; present settings keep their values.
void setupDefaultSettings();
