#include "SnackbarLog.h"

#include <QVariant>

SnackbarLog::SnackbarLog(QObject* snackbar)
    : snackbar(snackbar)
{
    if (!snackbar)
        return;
    // A new text while it is open is shown too; open() sets the text before opening.
    connect(snackbar, SIGNAL(openedChanged()), this, SLOT(seen()));
    connect(snackbar, SIGNAL(textChanged()), this, SLOT(seen()));
}

void SnackbarLog::seen()
{
    if (snackbar && snackbar->property("opened").toBool())
        shown << snackbar->property("text").toString();
}
