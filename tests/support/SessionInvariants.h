#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class MeasurementController;

// What must hold on disk after work on a measurement met a rescan, a newer file, a session
// change or a delete: nothing written into another session, no newer record replaced by an
// older one, a deleted measurement gone for good, a reported success whole, and a list that
// shows what the chosen session's folder holds.
namespace SessionInvariants {

// Every file below a folder, relative to it, with a digest of its content; the sensors' own
// (link logs, device records) left out.
using Snapshot = QMap<QString, QByteArray>;
Snapshot snapshot(const QString& folder);
// One line per file added, changed or gone since `before`; empty when none.
QStringList changes(const Snapshot& before, const QString& folder);

// The records of the session's data folder (session folder with a trailing '/'): id -> label,
// "<unreadable>" for a record that does not read.
QMap<quint64, QString> storedRecords(const QString& session);
// Rows of an exported delimited text file below its metadata block; -1 when it does not read.
int exportedRows(const QString& file);

struct Expectations
{
    // The work's session folder, with a trailing '/'.
    QString session;
    // That folder was deleted: nothing may bring it back.
    bool sessionDeleted = false;
    // Other session folders and their files before the event.
    QList<QPair<QString, Snapshot>> untouched;
    // The measurement the work used, and the label of its newest stored record (empty: not
    // compared).
    quint64 id = 0;
    QString label;
    // Its delete reported success.
    bool deleted = false;
    // Files an export reported written, and the samples stored (rows each must hold).
    QStringList exportsWritten;
    int exportRows = -1;
};

// One line per broken invariant; `list` is the program's list of the chosen session.
QStringList problems(const Expectations& expected, MeasurementController* list);

} // namespace SessionInvariants
