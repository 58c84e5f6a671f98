#pragma once

#include <QString>

struct termios;

// Opens a pseudo-terminal pair (as openpty) whose slave name no serial-port lock file blocks.
// Serial ports are locked system-wide by name (QSerialPort's "LCK..pts_N" files); a process that
// has died but is not yet reaped, or was killed, leaves its lock behind for up to 30 s while
// its pseudo-terminal number is free again, and the host could not open a new pair under that
// number. Such numbers are passed over. False when no pair could be opened.
bool openUnlockedPty(int* master, int* slave, const termios* settings = nullptr);

// Pseudo-terminals this process has closed ("unplugged") and not opened again. Their numbers
// are free for any process to reuse, so a port list must not keep showing them: a host that
// opened such a name could take another process's pair and hold its lock.
void notePtyPlugged(const QString& slavePath);
void notePtyUnplugged(const QString& slavePath);
bool ptyUnpluggedHere(const QString& slavePath);
