#pragma once

#include <QHostAddress>
#include <QMetaType>

// Bridge addresses travel in queued signals between the main, link and ping threads.
Q_DECLARE_METATYPE(QHostAddress)
