#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Puts a processing run's results in place of the earlier ones in one switch that a program end
// cannot cut in half. The run writes its results into a hidden folder inside the measurement's
// data folder (".results-..."), where no scan of stored items looks. To switch, a journal of the
// planned moves is written there in one step ("switch.journal"); then each earlier file or folder
// moves aside into the hidden folder and the new one takes its place, and the hidden folder goes.
// A journal found later (the program ended midway) is finished; a hidden folder without one holds
// nothing that counts (the earlier results were not touched yet) and goes.
//
// No move follows a link: each folder below the measurement's is opened without following one,
// and a journal whose paths lead through a link (or name a new entry that is a link) moves
// nothing. A link in a hidden folder's place goes as a link.
//
// Journal (UTF-8 JSON): {"moves": [{"target": T, "new": N}, ...]}. T is a path relative to the
// measurement's folder; N a path relative to the hidden folder, absent when nothing new takes
// T's place. The earlier T goes to "aside/T" in the hidden folder.
//
// Test hook: CORVEN_TEST_END_AT set to "switch-journal", "switch-rename-<n>" (before the n-th move
// of this switch, from 0) or "switch-moved" ends the program there with exit code 86.
class ResultSwitch
{
public:
    struct Move
    {
        QString target;
        QString fresh;
    };

    static QString journalName();
    // Whether a folder name is that of a run's hidden folder.
    static bool isHiddenFolderName(const QString& name);
    // Writes the journal into the hidden folder (a folder directly inside the measurement's):
    // from then on the switch is decided and the next start finishes it. False when it was not
    // written (nothing outside the hidden folder changed), also when a move would go through a
    // link.
    static bool commit(const QString& hiddenFolder, const QList<Move>& moves);
    // Writes the file at `path` (relative to the hidden folder) in one step, folders on its way
    // made. False, with nothing written, when the hidden folder or a folder on the way is a link
    // or not there (the hidden folder is not made).
    static bool writeStaged(const QString& hiddenFolder, const QString& path, const QByteArray& data);
    // Makes the moves of the folder's journal that are not made yet; true when all are made.
    static bool finish(const QString& hiddenFolder);
    // Removes the hidden folder with everything in it (a link in its place as a link).
    static bool discard(const QString& hiddenFolder);
    // A run of this program works in the folder: no scan touches it until it is released.
    static void hold(const QString& hiddenFolder);
    static void release(const QString& hiddenFolder);
    // Finishes (committed journal) or removes (none) each hidden folder in the measurement's
    // folder that no run of this program holds; the number of folders handled.
    static int settleLeftOver(const QString& measurementFolder);
    // The same for every measurement folder in a session's data folder (not one that is a link).
    static int settleLeftOverInData(const QString& dataFolder);
};
