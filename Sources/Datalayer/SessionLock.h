#pragma once

#include <QString>

// One program per session: the program that uses a session folder holds a lock file in it, so
// a second program started on the same session neither scans nor writes it. The lock belongs to
// the process: every controller of the program shares it, and a rescan of the session held here
// goes ahead. The lock of a program that ended without giving it up (killed) is taken over.
class SessionLock
{
public:
    static const QString fileName;

    // Takes the lock of the session folder; nothing to do when this program holds it already.
    // Empty when this program holds it now, else why not, for the operator. The session held
    // before is given up: the program changes its session only once the old one's work ended.
    static QString take(const QString& folder);
    // Why this program may not read or write below `path` (a session folder or a file in one):
    // its last take found the session in use held by another program. Empty when it may.
    static QString refusal(const QString& path);
    // Why another running program holds the session folder; empty when none does. Takes nothing.
    static QString heldElsewhere(const QString& folder);
    // Gives up the lock held, if any, and forgets a refusal: the program's work on its session
    // ended.
    static void release();
    // Gives it up when it is that folder's (a session left, about to be deleted).
    static void releaseIfHeld(const QString& folder);

    // From the next take on, the session folder this program holds stays its folder
    // (Helper::getBasePath) when another program of the same user chooses another session in
    // the settings they share. Only the program itself: tests change sessions through the
    // settings.
    static void keepHeldSession();
    // The folder kept (with a closing slash); empty when none is.
    static QString keptFolder();
    // This program chose a session in the settings: the base path follows them again until
    // the next take.
    static void selectionChanged();

    // The text of a refusal of `folder`.
    static QString inUseText(const QString& folder);
};
