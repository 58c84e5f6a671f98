#pragma once

#include "Datalayer/DrimKit.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

// Shared pieces of the list-model tests.
namespace ModelTesting {

// The role's value of every row as text, in row order.
inline QStringList columnTexts(const QAbstractItemModel& model, int role)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, 0).data(role).toString();
    return texts;
}

// A new parentless running-edition kit with those sensors (0: none); the caller owns it.
inline DrimKit* newRunningKit(quint64 id, quint64 left, quint64 right)
{
    auto* kit = new DrimKit(id);
    if (left)
        kit->setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(left, 16));
    if (right)
        kit->setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(right, 16));
    return kit;
}

} // namespace ModelTesting
