#include "Datalayer/ResultSwitch.h"

#include "CorvenHelper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QtDebug>

#include <cstdlib>

namespace {

const QString kHiddenPrefix = QStringLiteral(".results-");
const QString kAside = QStringLiteral("aside/");
// A journal names a few entries per result track; anything larger is not one of ours.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

QMutex heldMutex;
QSet<QString>& heldFolders()
{
    static QSet<QString> held;
    return held;
}

QString key(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool isHeld(const QString& folder)
{
    QMutexLocker lock(&heldMutex);
    return heldFolders().contains(key(folder));
}

// Test hook: the program ends at the named point of the switch (CORVEN_TEST_END_AT), as a crash
// or a power loss would end it there.
void endHereForTest(const QString& point)
{
    static const QString wanted = qEnvironmentVariable("CORVEN_TEST_END_AT");
    if (!wanted.isEmpty() && wanted == point)
        std::_Exit(86);
}

// A path that stays inside the folder it is relative to.
bool staysInside(const QString& path)
{
    return !path.isEmpty() && QDir::isRelativePath(path) && QDir::cleanPath(path) == path
        && path != QLatin1String(".") && path != QLatin1String("..") && !path.startsWith(QLatin1String("../"));
}

bool readJournal(const QString& hiddenFolder, QList<ResultSwitch::Move>* moves)
{
    QFile file(hiddenFolder + QLatin1Char('/') + ResultSwitch::journalName());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue list = document.object().value(QStringLiteral("moves"));
    if (!list.isArray())
        return false;
    for (const QJsonValue& entry : list.toArray()) {
        const QJsonObject move = entry.toObject();
        const QString target = move.value(QStringLiteral("target")).toString();
        const QJsonValue fresh = move.value(QStringLiteral("new"));
        if (!staysInside(target) || (!fresh.isUndefined() && !staysInside(fresh.toString())))
            return false;
        moves->append({target, fresh.toString()});
    }
    return true;
}

bool rename(const QString& from, const QString& to, int* made)
{
    endHereForTest(QStringLiteral("switch-rename-%1").arg(*made));
    if (!QDir().mkpath(QFileInfo(to).path()) || !QDir().rename(from, to)) {
        qCCritical(cvData).noquote() << "Could not move" << from << "to" << to;
        return false;
    }
    ++*made;
    return true;
}

} // namespace

QString ResultSwitch::journalName()
{
    return QStringLiteral("switch.journal");
}

bool ResultSwitch::isHiddenFolderName(const QString& name)
{
    return name.startsWith(kHiddenPrefix);
}

bool ResultSwitch::commit(const QString& hiddenFolder, const QList<Move>& moves)
{
    QJsonArray list;
    for (const Move& move : moves) {
        QJsonObject entry{{QStringLiteral("target"), move.target}};
        if (!move.fresh.isEmpty())
            entry.insert(QStringLiteral("new"), move.fresh);
        list.append(entry);
    }
    endHereForTest(QStringLiteral("switch-journal"));
    QSaveFile file(QDir(hiddenFolder).filePath(journalName()));
    if (!QDir().mkpath(hiddenFolder) || !file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(QJsonObject{{QStringLiteral("moves"), list}}).toJson()) < 0 || !file.commit()) {
        qCCritical(cvData).noquote() << "Could not write the journal of the results in" << hiddenFolder;
        return false;
    }
    return true;
}

bool ResultSwitch::finish(const QString& hiddenFolder)
{
    const QString hidden = QDir::cleanPath(hiddenFolder) + QLatin1Char('/');
    const QString measurement = QFileInfo(QDir::cleanPath(hiddenFolder)).path() + QLatin1Char('/');
    QList<Move> moves;
    if (!readJournal(hidden, &moves)) {
        qCCritical(cvData).noquote() << "The journal of the results in" << hidden << "cannot be read";
        return false;
    }
    int made = 0;
    bool done = true;
    for (const Move& move : qAsConst(moves)) {
        const QString target = measurement + move.target;
        const QString fresh = move.fresh.isEmpty() ? QString() : hidden + move.fresh;
        // Moved in already (the new one is in place).
        if (!fresh.isEmpty() && !QFileInfo::exists(fresh))
            continue;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            QString aside = hidden + kAside + move.target;
            for (int n = 1; QFileInfo::exists(aside); ++n)
                aside = hidden + kAside + move.target + QLatin1Char('.') + QString::number(n);
            if (!rename(target, aside, &made)) {
                done = false;
                continue;
            }
        }
        if (!fresh.isEmpty() && !rename(fresh, target, &made))
            done = false;
    }
    if (done)
        endHereForTest(QStringLiteral("switch-moved"));
    return done;
}

bool ResultSwitch::discard(const QString& hiddenFolder)
{
    const QString folder = QDir::cleanPath(hiddenFolder);
    // A link goes alone: what it points to is not the run's.
    if (QFileInfo(folder).isSymLink())
        return QFile::remove(folder);
    return CorvenHelper::deleteDirectoryIfExists(folder);
}

void ResultSwitch::hold(const QString& hiddenFolder)
{
    QMutexLocker lock(&heldMutex);
    heldFolders().insert(key(hiddenFolder));
}

void ResultSwitch::release(const QString& hiddenFolder)
{
    QMutexLocker lock(&heldMutex);
    heldFolders().remove(key(hiddenFolder));
}

int ResultSwitch::settleLeftOver(const QString& measurementFolder)
{
    const QDir folder(measurementFolder);
    int handled = 0;
    const QStringList names =
        folder.entryList({kHiddenPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString hidden = folder.filePath(name);
        if (isHeld(hidden))
            continue;
        if (QFileInfo::exists(hidden + QLatin1Char('/') + journalName())) {
            // Decided before the program ended: the new results take their place now.
            if (!finish(hidden)) {
                qCWarning(cvData).noquote() << "Results left in" << hidden << "could not be put in place";
                continue;
            }
            qCInfo(cvData).noquote() << "Put in place the results of a run that ended while they were moved:"
                                     << hidden;
        }
        if (discard(hidden))
            ++handled;
        else
            qCWarning(cvData).noquote() << "Could not remove" << hidden;
    }
    return handled;
}

int ResultSwitch::settleLeftOverInData(const QString& dataFolder)
{
    const QDir data(dataFolder);
    int handled = 0;
    for (const QString& name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        if (name.toULongLong(&ok, 16) != 0 && ok)
            handled += settleLeftOver(data.filePath(name));
    }
    return handled;
}
