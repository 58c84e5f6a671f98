/*
 * Checks what a test's work left on disk. snapshot digests every file under a folder except the
 * sensors' own logs and device records and the session lock, and changes compares such a snapshot
 * with a fresh one. storedRecords reads each record file in a session's Data folder into an
 * id-to-label map, and exportedRows counts the data rows of an export. problems runs all these
 * checks against one Expectations value and the controller's list, returning one message per
 * broken invariant, so an empty list means everything held.
 */
#include "SessionInvariants.h"

#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/SessionLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace SessionInvariants {

Snapshot snapshot(const QString& folder)
{
    // The links' logs and the device records follow the sensors plugged in, whatever work runs.
    const QStringList sensorsOwn{QStringLiteral("commlogs/"), QStringLiteral("Devices/")};
    Snapshot files;
    // QDir::Hidden brings in dot files too; only files are listed, so an empty directory appearing
    // or vanishing is never seen.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the folder, so two snapshots of one folder compare key by key, and
        // the prefix tests below match from the folder's root.
        const QString relative = QDir(folder).relativeFilePath(path);
        if (std::any_of(sensorsOwn.cbegin(), sensorsOwn.cend(),
                        [&relative](const QString& prefix) { return relative.startsWith(prefix); }))
            continue;
        // Which program holds the session: taken by a scan, given up at a session change.
        if (relative.startsWith(SessionLock::fileName))
            continue;
        QFile file(path);
        // A file that cannot be opened gets this placeholder digest: it still counts as present,
        // and it reads as changed once it opens again.
        QByteArray digest = "<unreadable>";
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
        // The digest is only compared for equality, so any content change shows up as "changed".
        files.insert(relative, digest);
    }
    return files;
}

QStringList changes(const Snapshot& before, const QString& folder)
{
    // The fresh snapshot skips the same sensor files and lock, so those never appear as written,
    // changed or gone.
    const Snapshot after = snapshot(folder);
    QStringList out;
    // QMap iterates in key order, so the written and changed lines come out sorted by path,
    // followed by the gone lines.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            out << QStringLiteral("%1: %2 written").arg(folder, it.key());
        else if (before.value(it.key()) != it.value())
            out << QStringLiteral("%1: %2 changed").arg(folder, it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            out << QStringLiteral("%1: %2 gone").arg(folder, it.key());
    }
    return out;
}

QMap<quint64, QString> storedRecords(const QString& session)
{
    QMap<quint64, QString> records;
    // `session` is joined without a separator, so it needs its trailing '/'.
    const QDir data(session + QStringLiteral("Data"));
    for (const QFileInfo& info : data.entryInfoList({QStringLiteral("*.tsm")}, QDir::Files)) {
        bool ok = false;
        // The file name before its last dot is read as a hexadecimal id, e.g. "1a2b.tsm" gives
        // 0x1a2b = 6699; names that do not parse are skipped.
        const quint64 id = info.completeBaseName().toULongLong(&ok, 16);
        if (!ok)
            continue;
        Measurement record(nullptr, id);
        // A record that fails to load still takes its id, with a placeholder label, so a broken
        // record is not mistaken for a missing one.
        records.insert(id, record.loadFileFromDisk(info.absoluteFilePath(), true) ? record.getLabel()
                                                                                  : QStringLiteral("<unreadable>"));
    }
    return records;
}

int exportedRows(const QString& file)
{
    QFile in(file);
    // -1 keeps "no file" apart from "file with zero rows".
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // The metadata block ends with the last rule; the header line follows it.
    const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Stays -1 when no rule line exists, and then every line after the first counts as a row.
    int rule = -1;
    // The loop goes to the end, so a rule line inside the data would move the start and cut the
    // count.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("-----")))
            rule = i;
    }
    // Empty lines were dropped by the split; with 10 lines and the last rule at index 4, the
    // header is at 5 and rows are 6 to 9, 10 - 4 - 2 = 4. qMax gives 0 when the rule or header is
    // the last line.
    return qMax(0, lines.size() - rule - 2);
}

QStringList problems(const Expectations& e, MeasurementController* list)
{
    QStringList out;
    // Each untouched folder is checked against its own snapshot, taken before the event.
    for (const auto& other : e.untouched)
        out << changes(other.second, other.first);

    // Hexadecimal without a prefix, the same form storedRecords parses from record names and used
    // here as the data folder's name.
    const QString idText = QString::number(e.id, 16);
    if (e.sessionDeleted && QFileInfo::exists(e.session))
        out << QStringLiteral("the deleted session folder is back: %1").arg(e.session);
    const QMap<quint64, QString> stored = storedRecords(e.session);
    // For a deleted measurement the label is not compared; only its record and its data folder
    // must stay absent.
    if (e.deleted) {
        if (stored.contains(e.id))
            out << QStringLiteral("the deleted measurement's record is back");
        if (QFileInfo::exists(e.session + QStringLiteral("Data/") + idText))
            out << QStringLiteral("the deleted measurement's data folder is back");
    } else if (!e.label.isEmpty() && stored.contains(e.id) && stored.value(e.id) != e.label) {
        out << QStringLiteral("the stored record's label is \"%1\", not \"%2\": an older record was written over it")
                   .arg(stored.value(e.id), e.label);
    }

    // Both a missing file and a wrong row count break the invariant, since the export was reported
    // as written.
    for (const QString& file : e.exportsWritten) {
        const int rows = exportedRows(file);
        if (rows < 0)
            out << QStringLiteral("export reported written, its file is missing: %1").arg(file);
        else if (rows != e.exportRows)
            out << QStringLiteral("export reported written holds %1 of %2 rows: %3").arg(rows).arg(e.exportRows).arg(file);
    }

    // The chosen session's list against its folder.
    QMap<quint64, QString> listed;
    // The list is keyed by id like storedRecords, so the two maps can be compared directly.
    for (Measurement* m : list->getMeasurementsOnHost())
        listed.insert(m->getMeasurementID(), m->getLabel());
    // The chosen session's folder is read the same way as the work's session, so it is joined to
    // "Data" directly.
    const QMap<quint64, QString> chosen = storedRecords(CorvenHelper::getBasePath());
    // QMap equality compares ids and labels together, so a record that does not read, labelled
    // "<unreadable>", shows up as a mismatch.
    if (listed != chosen) {
        QStringList shown;
        QStringList held;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it)
            shown << QStringLiteral("%1 \"%2\"").arg(it.key(), 0, 16).arg(it.value());
        for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
            held << QStringLiteral("%1 \"%2\"").arg(it.key(), 0, 16).arg(it.value());
        out << QStringLiteral("the list shows {%1}, the chosen session's folder holds {%2}")
                   .arg(shown.join(QStringLiteral(", ")), held.join(QStringLiteral(", ")));
    }
    return out;
}

} // namespace SessionInvariants
