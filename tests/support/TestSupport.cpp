/*
 * Sets the same organisation and application names on both settings helpers, and clears the INI
 * settings file opened under those names.
 */
#include "TestSupport.h"

#include "CorvenHelper.h"
#include "Helper.h"

#include <QSettings>

namespace TestSupport {

void useProgramSettings()
{
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Corven"), QStringLiteral("Corven"));
    CorvenHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Corven"), QStringLiteral("Corven"));
}

void clearSettings()
{
    // These names and the scope must match useProgramSettings(). sync() writes the emptied file at
    // once.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corven"),
                       QStringLiteral("Corven"));
    settings.clear();
    settings.sync();
}

void setSetting(const char* key, const QVariant& value)
{
    CorvenHelper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

} // namespace TestSupport
