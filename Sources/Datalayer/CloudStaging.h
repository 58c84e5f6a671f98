#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

class Storable;

// Staging of a stored item for the cloud in two steps: of() reads what is needed from the
// item (on the item's thread); write() then writes the archive and the metadata file into
// the outgoing folder on any thread, without touching the item. The metadata file is
// written last, so it is present only beside a complete archive.
struct CloudStaging
{
    QPair<QString, QString> names;
    QString name;
    QString dataFolder;
    QString itemFile;
    QString itemText;
    QByteArray json;

    static CloudStaging of(Storable* item);
    bool write() const;
    // Removes the staged pair.
    static void discard(const QPair<QString, QString>& names);
};
