#pragma once

#include <QString>
#include <QVariant>

// The edition this build is made for; its settings are forced at every start.
// A build setting (CMake cache variable CORVEN_EDITION, default "VESKA").
QString builtInEditionString();

// Writes, unconditionally, the settings that an edition string prescribes (any
// unknown string writes nothing). Runs before setupDefaultSettings, so these win.
void forceDefaultAppSettings(const QString& editionString = builtInEditionString());

// Gives every absent setting its default; present settings keep their values.
void setupDefaultSettings();

// Values of a number setting that make sense.
struct SettingRange
{
    double minimum;
    double maximum;
};

// What a number or switch setting falls back to when its stored text is unusable.
struct SettingDefault
{
    QVariant value; // bool, int or double
    SettingRange range;
};

// False for a key whose default is not a number or a switch (or that has no default).
bool numberOrSwitchDefault(const QString& key, SettingDefault* result = nullptr);
