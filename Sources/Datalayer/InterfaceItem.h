#pragma once

#include "Datalayer/Storable.h"

#include <QString>

class Blueman;

// A Bluetooth device that the PC's discovery found: its name and address, stored (when saved)
// as "Interfaces/" + sanitised name + "_" + hex address + ".tsi", so that two interfaces never
// share a file. The Bluetooth manager answers whether the PC has paired it.
class InterfaceItem : public Storable
{
    Q_OBJECT
public:
    // The empty item a file is read into.
    InterfaceItem();
    InterfaceItem(quint64 BtAdress, QString Name, Blueman* blueman);

    quint64 getBtAddress() const { return BtAdress; }
    QString getName() const { return Name; }
    // Not paired without a Bluetooth manager.
    bool isPaired() const;

    QString displayName() override { return Name; }
    QString identifier() const { return Name; }
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("InterfaceItem"); }
    QString fileEnding() override { return QStringLiteral("tsi"); }
    // Version (ignored on reading), name, address.
    void saveToStream(QDataStream& saveStream) override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;

private:
    quint64 BtAdress = 0;
    QString Name;
    Blueman* blueman = nullptr;
};
