// Report images of CorvenHelper: written whole into the session's export folder.
#include "CorvenHelper.h"

#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QtDebug>

QString CorvenHelper::reportImageFileName(const QString& name)
{
    // Separators, dots, control characters and the like go: the file stays in its folder.
    QString base = SanitizeFileName(name);
    if (base.isEmpty())
        base = QStringLiteral("Report");
    return base + QStringLiteral(".png");
}

QString CorvenHelper::saveReportImage(const QImage& image, const QString& name)
{
    if (image.isNull()) {
        qWarning().noquote() << "Report image not saved: nothing was rendered for" << reportImageFileName(name);
        return QString();
    }
    const QString folder = getExportPath();
    if (!assureDirectoryExists(folder)) {
        qWarning().noquote() << "Report image not saved: export folder not usable:" << folder;
        return QString();
    }
    const QString path = QDir(folder).filePath(reportImageFileName(name));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        file.cancelWriting();
        qWarning().noquote() << "Report image not saved:" << path << file.errorString();
        return QString();
    }
    qDebug().noquote() << "Report image saved:" << path;
    return path;
}
