/*
 * Reads a link setting as a whole number. Keys that numberOrSwitchDefault accepts go through
 * TypedSetting; others are parsed from the setting's text, giving the fallback when parsing fails.
 */
#include "LinkSettings.h"

#include "CorvenHelper.h"
#include "DefaultSettings.h"
#include "TypedSetting.h"

int LinkSettings::number(const char* key, int fallback)
{
    if (numberOrSwitchDefault(QString::fromLatin1(key)))
        return TypedSetting::readInt(QString::fromLatin1(key), fallback);
    bool ok = false;
    const int value = CorvenHelper::getInstance()->getSetting(QString::fromLatin1(key)).toString().toInt(&ok);
    return ok ? value : fallback;
}
