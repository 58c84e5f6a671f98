#pragma once

#include <QString>

// Number and switch settings read as their type. The settings file gives back text; a text
// that does not read as the type, or a number outside the range that makes sense for the key,
// gives the key's default, with one warning per key and value in the log and on standard
// error. Nothing is written back: the operator's value stays in the file to be seen and mended.
// An absent key gives `whenAbsent` without a word (start-up writes every default, so only a
// file that was never prepared lacks one; callers keep what they read there before).
class TypedSetting
{
public:
    static bool readBool(const QString& key, bool whenAbsent = false);
    static int readInt(const QString& key, int whenAbsent = 0);
    static double readDouble(const QString& key, double whenAbsent = 0.0);
};
