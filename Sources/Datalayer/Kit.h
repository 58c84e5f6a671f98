#pragma once

#include "Datalayer/Storable.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <initializer_list>

// The sensors that one subject wears for one study. Kits keep numbered attributes (attribute 0
// is the kit state) in a variant map stored under "KitsMap" in the attribute map, remember the
// processor versions that processed them, and live either in the session's "Kits/" folder (the
// templates the user edits) or, as a measurement's copy, in that measurement's data folder.
// Lives on the main thread. The attributes and processed versions are read and written under the
// kit's modify lock, which a save holds too, so processing threads may read and set attributes;
// a kit's state and file are changed on its own thread.
class Kit : public Storable
{
    Q_OBJECT
public:
    // The record id (getId) is the kit id as well. The default serves the meta-type registry.
    explicit Kit(quint64 kitId = 0);
    // Same kit id, nothing else copied.
    Kit(const Kit& other);

    quint64 getID() const { return Id; }
    void setID(quint64 kitID);
    // The kit id as lower-case hexadecimal text; the edition kits hide it with their name.
    QString getName() const;

    Q_INVOKABLE void setSelected(bool selected);
    Q_INVOKABLE bool isSelected() const { return selected; }

    // Invalid when the attribute was never set.
    QVariant getKitAttribute(int attribute) const;
    // Saves the kit when the value differs from the stored one (Qt's variant comparison).
    void setKitAttribute(int attribute, QVariant value);
    Q_INVOKABLE QString getKitAttributeQML(int attribute) const;
    Q_INVOKABLE void setKitAttributeQML(int attribute, QString value);
    // Stores the state, saves the kit and emits kitStateChanged, also when nothing changed.
    void setKitState(int stateAttribute, int newState);

    // Processor version that last processed the kit; 0 when it never did.
    double getProcessedVersion(quint16 processorID) const;
    bool isProcessed(quint16 processorID) const;
    bool isProcessingNeeded(quint16 processorID) const;
    void setIsProcessed(quint16 processorID);

    // What a file of this kit holds (`stored`, read apart) taken over by this object; a changed
    // state is announced by kitStateChanged.
    void takeStoredValues(const Kit& stored);

    // Set by the measurement that takes the kit; no signal.
    void setIsInMeasurement(bool kitInMeasurement) { isInMeasurement = kitInMeasurement; }
    bool getIsInMeasurement() const { return isInMeasurement; }
    void setStoragePath(const QString& path) { customStoragePath = path; }

    // Reads the kit's file again into this object (a record written from elsewhere), by the
    // kind's own reader; false, and nothing changed, when it cannot be read.
    bool readRecordAgain();

    // A base kit has no edition: it has nothing to clone.
    Kit* clone() const { return nullptr; }

    QString displayName() override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("Kit"); }
    QString fileEnding() override { return QStringLiteral("none"); }
    QString StorageShortName() override { return QStringLiteral("Kits/"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

    virtual QList<quint64> getKitDeviceSerials();
    // Whether the state `isHigher` has reached at least the state `than`.
    virtual bool isMinimumKitState(int isHigher, int than);

    static const QString ATTRIBUTE_KIT;

signals:
    void loadedKitFromDisk(Kit* loadedKit);
    void kitStateChanged(int newState);

protected:
    // The reader contract for the kinds stored in the kit format, with a new K(0) as target.
    template <class K>
    bool readKitRecord(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable)
    {
        return readStoredRecord<K>(
            stream, replaceOwnValues, createdStorable, [] { return new K(0); },
            [](K& kit, QDataStream& in) { kit.readKitFormat(in); },
            [this](K& from) { takeOverKitFormat(from); },
            [this](K* kit) { emit loadedKitFromDisk(kit); });
    }
    // Version, kit id and attribute map: the head of every kit file.
    void writeKitHead(QDataStream& stream) const;
    // False (stream not Ok) when the head is damaged or of an unknown version.
    bool readKitHead(QDataStream& stream, qint64& version);
    // A copy of the attributes for a clone: kit id and attribute map.
    void copyIdentityTo(Kit& copy) const;
    // A serial attribute (hexadecimal text); 0 when empty or not hexadecimal.
    quint64 serialAttribute(int attribute) const;
    // The serials of these attributes in order, those that are 0 left out.
    QList<quint64> serialAttributes(std::initializer_list<int> attributes) const;

    // Takes over what a cleanly read kit file holds.
    void takeOverKitFormat(const Kit& from);

    quint64 Id = 0;

private:
    void readKitFormat(QDataStream& stream);
    QVariantMap kitsMap() const;
    QRecursiveMutex* attributeLock() const;

    bool selected = false;
    bool isInMeasurement = false;
    QString customStoragePath;
    QMap<quint16, double> processingsDone;
};
