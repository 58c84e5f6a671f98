#include "LinkSettings.h"

#include "CorvenHelper.h"

int LinkSettings::number(const char* key, int fallback)
{
    bool ok = false;
    const int value = CorvenHelper::getInstance()->getSetting(QString::fromLatin1(key)).toString().toInt(&ok);
    return ok ? value : fallback;
}
