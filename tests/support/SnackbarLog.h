#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

// Every text a window's snackbar showed, in order, however briefly it stayed: a test can tell
// that a message was never shown, or shown once.
class SnackbarLog : public QObject
{
    Q_OBJECT
public:
    explicit SnackbarLog(QObject* snackbar);

    QStringList texts() const { return shown; }

private slots:
    void seen();

private:
    QPointer<QObject> snackbar;
    QStringList shown;
};
