#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A list of beacon addresses, kept in the session's "BeaconWhiteList.json": a JSON array of
// objects whose "MacAddress" member holds one address each, in list order. Read at
// construction, written after every change.
class BeaconWhiteList : public QObject
{
    Q_OBJECT
public:
    explicit BeaconWhiteList(QObject* parent = nullptr);

    QString fileName() const { return FileName; }

public slots:
    void load();
    // False when the file could not be written; the old file then stays as it was.
    bool save();
    void addEntry(QString EntryToAdd);
    void removeEntry(QString EntryToRemove);
    QStringList getMacWhiteList() const { return MacWhiteList; }

private:
    QStringList MacWhiteList;
    QString FileName;
};
