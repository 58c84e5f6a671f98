#pragma once

#include <QObject>

// Placeholder of a writer of WiFi client configurations; it has no behaviour yet.
class WpaSupplicantConfWriter : public QObject
{
    Q_OBJECT
public:
    explicit WpaSupplicantConfWriter(QObject* parent = nullptr);
};
