#pragma once

#include "CorvenHelper.h"
#include "TestSupport.h"

#include <QDir>
#include <QString>
#include <QUrl>

namespace TestSession {
// Clears the settings and makes `folder` (emptied and created) the selected session folder.
// Call TestSupport::useProgramSettings() once before.
inline bool use(const QString& folder)
{
    TestSupport::clearSettings();
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return false;
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    return CorvenHelper::getBasePath() == folder + QLatin1Char('/');
}
} // namespace TestSession
