/*
 * Stores one discovered Bluetooth device as a record. The name and address are written after a
 * version number and read back through the shared record reader. The pairing state is asked of the
 * Bluetooth manager on each call and is never stored.
 */
#include "Datalayer/InterfaceItem.h"

#include "Communication/Blueman.h"
#include "CorvenHelper.h"
#include "Helper.h"

InterfaceItem::InterfaceItem() : Storable(nullptr) {}

InterfaceItem::InterfaceItem(quint64 BtAdress, QString Name, Blueman* blueman)
    : Storable(nullptr), BtAdress(BtAdress), Name(Name), blueman(blueman)
{
}

bool InterfaceItem::isPaired() const
{
    return blueman && blueman->isPaired(BtAdress);
}

QString InterfaceItem::generateFileName()
{
    // The address keeps names unique: names may be empty or sanitise to the same text.
    const QString address = QString::number(BtAdress, 16);
    const QString name = Helper::SanitizeFileName(Name);
    // The result is the sanitised name, "_" and the lower-case hex address; an empty sanitised
    // name leaves the hex address alone.
    return name.isEmpty() ? address : name + QLatin1Char('_') + address;
}

QString InterfaceItem::storagePath()
{
    return CorvenHelper::getInterfacesPath();
}

void InterfaceItem::saveToStream(QDataStream& stream)
{
    stream << qint64(Helper::SerializationVersion()) << Name << BtAdress;
}

bool InterfaceItem::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readStoredRecord<InterfaceItem>(
        stream, replaceOwnValues, created, [] { return new InterfaceItem; },
        [](InterfaceItem& item, QDataStream& in) {
            // The version is read only to step past it; the fields follow in the order
            // saveToStream wrote them.
            qint64 version = 0;
            in >> version >> item.Name >> item.BtAdress;
        },
        [this](InterfaceItem& from) {
            Name = from.Name;
            BtAdress = from.BtAdress;
        },
        [](InterfaceItem*) {});
}
